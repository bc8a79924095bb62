// This engine's navigation actions name neither their frame nor whether it is the main one,
// and the page can arrange its frames any way it likes, so nothing it shows can tell them
// apart. Two things the engine tells are the main frame's alone: the policy decision for its
// main resource's response, and its failed loads. The handler decides a top-level navigation
// at one of those, before the window shows anything of it (while the page has frames, its
// request may have gone out by then). Only a page without frames is decided at the
// navigation itself, before any request: it has no frame that could be the one navigating.
#include "shell/gtk/frame_navigation.hpp"

#include <memory>
#include <string>
#include <utility>

#include "shell/gtk/app_state.hpp"
#include "shell/gtk/gobject.hpp"
#include "shell/gtk/quirks.hpp"

namespace tamber::shell {

namespace {

using SharedHandler = std::shared_ptr<NavigationHandler>;

constexpr const char* kHandlerKey = "tamber-navigation";

// A script world of the shell's own: the page's scripts cannot reach into it, and the frame
// count is the engine's.
constexpr const char* kFrameWorld = "tamber-frames";
constexpr const char* kHasFrames = "return window.length > 0;";

SharedHandler handler_of(WebKitWebView* view) {
  auto* h = static_cast<SharedHandler*>(g_object_get_data(G_OBJECT(view), kHandlerKey));
  return h ? *h : nullptr;
}

NavTarget target_of(const char* uri) {
  NavTarget target;
  target.href = uri;
  g_autoptr(GUri) parsed = g_uri_parse(uri, kNavigationUriFlags, nullptr);
  if (parsed) {
    target.scheme = g_uri_get_scheme(parsed);
    const char* host = g_uri_get_host(parsed);
    if (host && *host) {
      std::string h = host;
      if (h.find(':') != std::string::npos) h = "[" + h + "]";
      target.host = h;
    }
  } else if (const char* scheme = g_uri_peek_scheme(uri)) {
    target.scheme = scheme;  // interned by GLib: not ours to free
  }
  for (auto& c : target.scheme) c = static_cast<char>(g_ascii_tolower(c));
  return target;
}

bool is_web(const NavTarget& t) {
  return t.scheme == "http" || t.scheme == "https";
}

struct Pending {
  GPtr<WebKitPolicyDecision> decision;
  SharedHandler nav;
  NavTarget target;
};

void on_frames_counted(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Pending> p(static_cast<Pending*>(data));
  g_autoptr(GError) error = nullptr;
  g_autoptr(JSCValue) value = webkit_web_view_call_async_javascript_function_finish(
      WEBKIT_WEB_VIEW(source), result, &error);
  // Without an answer there may be frames; a top-level navigation is still decided later.
  bool no_frames = value && jsc_value_is_boolean(value) && !jsc_value_to_boolean(value);
  if (!no_frames || (*p->nav)(p->target)) {
    webkit_policy_decision_use(p->decision.get());
  } else {
    webkit_policy_decision_ignore(p->decision.get());
  }
}

void decide_unless_frames(WebKitWebView* view, WebKitPolicyDecision* decision, SharedHandler nav,
                          NavTarget target) {
  auto* p = new Pending{add_ref(decision), std::move(nav), std::move(target)};
  webkit_web_view_call_async_javascript_function(view, kHasFrames, -1, nullptr, kFrameWorld,
                                                 nullptr, nullptr, on_frames_counted, p);
}

struct Load {
  GPtr<WebKitWebView> view;
  std::string uri;
};

gboolean load_now(gpointer data) {
  auto* l = static_cast<Load*>(data);
  webkit_web_view_load_uri(l->view.get(), l->uri.c_str());
  return G_SOURCE_REMOVE;
}

// Not from inside the engine's own decision.
void load_later(WebKitWebView* view, const char* uri) {
  g_idle_add_full(G_PRIORITY_DEFAULT, load_now, new Load{add_ref(view), uri},
                  [](gpointer data) { delete static_cast<Load*>(data); });
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  SharedHandler nav = handler_of(view);
  if (!nav) return FALSE;
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
    const char* uri =
        webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
    if (!uri || (*nav)(target_of(uri))) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(navigation);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (!uri) return FALSE;
  NavTarget target = target_of(uri);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // The shell makes no second window: an allowed page that the window can show goes there.
    bool allowed = (*nav)(target);
    if (!allowed || is_web(target) || target.scheme == kContentScheme) {
      if (allowed) load_later(view, uri);
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }
  // Only web addresses reach a response of their own; the others are decided at once.
  if (is_web(target)) {
    decide_unless_frames(view, decision, std::move(nav), std::move(target));
    return TRUE;
  }
  if ((*nav)(target)) return FALSE;  // the web view's default handling
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// A top-level web navigation that fails before its response (an unknown host, a refused
// connection) is decided here, and an outside one leaves no error page in the window.
gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent, gchar* uri, GError* error, gpointer) {
  // A response that the handler refused is reported so.
  if (!uri || g_error_matches(error, WEBKIT_POLICY_ERROR,
                              WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
    return FALSE;
  }
  SharedHandler nav = handler_of(view);
  if (!nav) return FALSE;
  NavTarget target = target_of(uri);
  return is_web(target) && !(*nav)(target);
}

}  // namespace

void connect_navigation(WebKitWebView* view, NavigationHandler handler) {
  g_object_set_data_full(G_OBJECT(view), kHandlerKey,
                         new SharedHandler(std::make_shared<NavigationHandler>(std::move(handler))),
                         [](gpointer data) { delete static_cast<SharedHandler*>(data); });
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), nullptr);
}

void navigate_top_level(WebKitWebView* view, const char* uri) {
  SharedHandler nav = handler_of(view);
  if (!nav || (*nav)(target_of(uri))) webkit_web_view_load_uri(view, uri);
}

}  // namespace tamber::shell
