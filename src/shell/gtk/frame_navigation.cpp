// This engine's navigation actions name neither their frame nor whether it is the main one,
// and by the time it tells (the response, the main frame's load events) the request has gone
// out. So the page is asked, in a script world of its own that the page's scripts cannot
// reach: a frame whose element names the address and whose document is still a blank one
// is the one about to load it. A frame already showing that address (its document another
// origin's) is not, so a top-level navigation there is still the handler's.
#include "shell/gtk/frame_navigation.hpp"

#include <string>
#include <utility>

#include "shell/gtk/gobject.hpp"

namespace tamber::shell {

namespace {

constexpr const char* kFrameWorld = "tamber-frames";

// Searches the frames the page can see into; frames of another origin hide their own.
constexpr const char* kFrameWaits = R"js(
const waits = (doc) => {
  for (const f of doc.querySelectorAll('iframe, frame')) {
    const inner = f.contentDocument;
    if (!inner) continue;
    if (f.src === u && inner.URL === 'about:blank') return true;
    if (waits(inner)) return true;
  }
  return false;
};
return waits(document);
)js";

struct Pending {
  GPtr<WebKitPolicyDecision> decision;
  std::shared_ptr<NavigationHandler> nav;
  NavTarget target;
};

void on_answer(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Pending> p(static_cast<Pending*>(data));
  g_autoptr(GError) error = nullptr;
  g_autoptr(JSCValue) value = webkit_web_view_call_async_javascript_function_finish(
      WEBKIT_WEB_VIEW(source), result, &error);
  // No answer (a page going away, a failed script) leaves it to the handler.
  bool frame = value && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
  if (frame || (*p->nav)(p->target)) {
    webkit_policy_decision_use(p->decision.get());
  } else {
    webkit_policy_decision_ignore(p->decision.get());
  }
}

}  // namespace

bool may_be_frame_load(const NavTarget& target) {
  return target.scheme == "http" || target.scheme == "https";
}

void decide_unless_frame(WebKitWebView* view, WebKitPolicyDecision* decision,
                         std::shared_ptr<NavigationHandler> nav, NavTarget target) {
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert(&args, "u", "s", target.href.c_str());
  auto* p = new Pending{add_ref(decision), std::move(nav), std::move(target)};
  webkit_web_view_call_async_javascript_function(view, kFrameWaits, -1, g_variant_dict_end(&args),
                                                 kFrameWorld, nullptr, nullptr, on_answer, p);
}

}  // namespace tamber::shell
