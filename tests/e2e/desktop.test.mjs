// The application on the desktop: what `cmake --install` puts under a prefix (executable,
// desktop entry, icons in the hicolor theme), read the way the desktop reads it, and the
// window's Wayland app_id and X11 class, by which the desktop finds that entry.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { access, constants, mkdtemp, readdir, readFile, rm } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import {
  EXE, startDisplay, startWayland, makeHome, startApp, mainWindowOf, waitFor, x,
} from './harness.mjs';

const run = promisify(execFile);
const IDENTIFIER = 'studio.bronvale.tamberstock';
const ENTRY = `${IDENTIFIER}.desktop`;
const ICON_SIZES = [16, 24, 32, 48, 64, 256];
const BUILD = path.dirname(EXE);

// The entry as GLib reads it for launchers: name, the program a launch runs (its command line
// split as a launch splits it), icon.
const READ_ENTRY = `
import json, sys
from gi.repository import Gio, GLib
info = Gio.DesktopAppInfo.new_from_filename(sys.argv[1])
print(json.dumps({
  "name": info.get_name(), "argv": GLib.shell_parse_argv(info.get_commandline())[1],
  "icon": info.get_icon().to_string(), "categories": info.get_categories(),
  "startupNotify": info.get_boolean("StartupNotify"), "comment": info.get_description(),
}))
`;

function pngSize(bytes) {
  assert.equal(bytes.subarray(1, 4).toString('latin1'), 'PNG');
  return [bytes.readUInt32BE(16), bytes.readUInt32BE(20)];
}

// A prefix of each kind: plain, one whose path Exec must quote, and one relative to the
// working folder.
for (const { name, relative } of [
  { name: 'prefix' }, { name: 'my apps $HOME "x" `y` (1)' }, { name: 'local', relative: true },
]) {
  test(`cmake --install into ${relative ? 'relative ' : ''}${JSON.stringify(name)}: executable, valid desktop entry, icons`, async () => {
    assert.ok(existsSync(path.join(BUILD, 'CMakeCache.txt')), `no build tree at ${BUILD}`);
    const dir = await mkdtemp(path.join(os.tmpdir(), 'tamber-install-'));
    const prefix = path.join(dir, name);
    try {
      await run('cmake', ['--install', BUILD, '--prefix', relative ? name : prefix], { cwd: dir });
      const exe = path.join(prefix, 'bin', 'tamber-stock');
      await access(exe, constants.X_OK);

      const entry = path.join(prefix, 'share', 'applications', ENTRY);
      const validated = await run('desktop-file-validate', [entry]).catch((e) => e);
      assert.equal(validated.code ?? 0, 0, `desktop-file-validate: ${validated.stdout}`);
      assert.equal(validated.stdout, '', 'desktop-file-validate has remarks');

      const { stdout } = await run('/usr/bin/python3', ['-c', READ_ENTRY, entry]);
      const read = JSON.parse(stdout);
      assert.equal(read.name, 'Tamber Stock');
      assert.deepEqual(read.argv, [exe]);
      assert.equal(read.icon, IDENTIFIER);
      assert.deepEqual(read.categories.split(';').filter(Boolean), ['AudioVideo', 'Video']);
      assert.equal(read.startupNotify, true);
      assert.match(read.comment, /\S/);

      const hicolor = path.join(prefix, 'share', 'icons', 'hicolor');
      const dirs = (await readdir(hicolor)).sort((a, b) => parseInt(a, 10) - parseInt(b, 10));
      assert.deepEqual(dirs, ICON_SIZES.map((n) => `${n}x${n}`));
      for (const n of ICON_SIZES) {
        const apps = path.join(hicolor, `${n}x${n}`, 'apps');
        assert.deepEqual(await readdir(apps), [`${IDENTIFIER}.png`]);
        assert.deepEqual(pngSize(await readFile(path.join(apps, `${IDENTIFIER}.png`))), [n, n]);
      }
    } finally {
      await rm(dir, { recursive: true, force: true });
    }
  });
}

test('X11: the window class is the desktop entry\'s name', async () => {
  const display = await startDisplay();
  const home = await makeHome();
  const app = await startApp({ display: display.display, home, inspect: false });
  try {
    const id = await mainWindowOf(display.display, app.child.pid);
    const out = await x(display.display, 'xprop', ['-id', id, 'WM_CLASS']);
    const m = out.match(/^WM_CLASS\(STRING\) = "([^"]*)", "([^"]*)"$/m);
    assert.ok(m, out);
    assert.deepEqual([`${m[1]}.desktop`, `${m[2]}.desktop`], [ENTRY, ENTRY]);
  } finally {
    await app.kill();
    await home.remove();
    await display.stop();
  }
});

test('Wayland: the window\'s app_id is the desktop entry\'s name', async () => {
  const wl = await startWayland();
  const home = await makeHome();
  // The client's side of the protocol, as the library logs it.
  const app = await startApp({ display: wl, home, inspect: false,
    extraEnv: { WAYLAND_DEBUG: 'client' } });
  try {
    const ids = await waitFor(() => {
      const found = [...app.stderr.matchAll(/xdg_toplevel@\d+\.set_app_id\("([^"]*)"\)/g)];
      return found.length ? found.map((f) => f[1]) : null;
    }, { what: 'the toplevel\'s app_id' });
    assert.deepEqual(ids.map((id) => `${id}.desktop`), [ENTRY]);
  } finally {
    await app.kill();
    await home.remove();
    await wl.stop();
  }
});
