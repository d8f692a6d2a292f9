// The web view's signals, turned into the coordinator's decisions and back into WebKit's answers.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit/webkit.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Pelk/Workspace/BridgeWebView.h"
#include "Pelk/Workspace/DownloadDestination.h"
#include "Pelk/Workspace/GtkPageDialogs.h"
#include "Pelk/Workspace/WebViewCoordinator.h"
#include "Platform/Core/MainExecutor.h"
#include "Platform/Core/Paths.h"
#include "Platform/Desktop/URLLauncher.h"

namespace pelk {

// Holds the view only weakly, so the coordinator never keeps the view alive. It holds strong
// references on the content manager and session so that disconnectView can still disconnect from
// them once the view is gone.
struct WebViewCoordinator::Connection {
  GWeakRef view;
  WebKitUserContentManager* contentManager = nullptr;  // a reference of ours
  WebKitNetworkSession* session = nullptr;             // a reference of ours
  std::vector<gulong> viewHandlers;
  // Zero means nothing was connected, because the view may have had no content manager or session,
  // and disconnectView checks for zero before disconnecting.
  gulong messageHandler = 0;
  gulong downloadHandler = 0;
  // Starts at 1 in every new Connection, so each connectView call starts download numbering over.
  DownloadID nextDownloadID = 1;

  // GLib requires init before use and clear before the memory goes. Starting with null makes
  // lockView return null until connectView sets the view.
  Connection() { g_weak_ref_init(&view, nullptr); }
  ~Connection() { g_weak_ref_clear(&view); }

  // The view while it exists, as a reference of the caller's.
  WebKitWebView* lockView() { return static_cast<WebKitWebView*>(g_weak_ref_get(&view)); }
};

// This is defined where Connection is a complete type, so the delete runs its destructor and
// clears the weak reference.
void WebViewCoordinator::ConnectionDeleter::operator()(Connection* connection) const { delete connection; }

namespace {

using Weak = std::weak_ptr<WebViewCoordinator*>;

// What a download's signals share. They hold the coordinator weakly: a download may outlive it,
// and then still gives up the file claimed for it when it fails.
struct DownloadContext {
  Weak coordinator;
  WebViewCoordinator::DownloadID id;
  // This is set only in decideDestination after a destination was claimed. It stays empty if the
  // download was cancelled or failed before that, and then downloadFailed has no file to release.
  std::optional<std::filesystem::path> destination;
};
using SharedDownloadContext = std::shared_ptr<DownloadContext>;

// Every handler is connected with `this` as its user data in connectView, so the pointer stays
// meaningful only while those handlers stay connected.
WebViewCoordinator* coordinatorOf(gpointer data) { return static_cast<WebViewCoordinator*>(data); }

// The window the view is in, or none.
GtkWindow* windowOf(WebKitWebView* view) {
  if (!view) return nullptr;
  GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(view));
  // A widget not yet placed in a window has no root, and a root that is not a GtkWindow gives no
  // parent either.
  return root && GTK_IS_WINDOW(root) ? GTK_WINDOW(root) : nullptr;
}

// Audio and video together give "camera and microphone", and video alone gives "camera". Any other
// request, including one that reports neither device, is worded as "microphone".
std::string printedDevice(WebKitUserMediaPermissionRequest* request) {
  const bool audio = webkit_user_media_permission_is_for_audio_device(request);
  const bool video = webkit_user_media_permission_is_for_video_device(request);
  if (audio && video) return "camera and microphone";
  return video ? "camera" : "microphone";
}

// Closes a page dialog that was answered, and drops our reference, on a later main-loop turn:
// an answer given while WebKit is still emitting "script-dialog" must not close the dialog
// under it.
void closeLater(WebKitScriptDialog* dialog) {
  // The queued task owns the reference taken in scriptDialog and releases it only after closing,
  // so the dialog object outlives the close call.
  core::MainExecutor::enqueue([dialog] {
    webkit_script_dialog_close(dialog);
    webkit_script_dialog_unref(dialog);
  });
}

// Each of the coordinator's three answers maps to one WebKit call that settles the decision.
void applyDecision(WebKitPolicyDecision* decision, WebViewCoordinator::PolicyDecision answer) {
  switch (answer) {
    case WebViewCoordinator::PolicyDecision::allow:
      webkit_policy_decision_use(decision);
      break;
    case WebViewCoordinator::PolicyDecision::cancel:
      webkit_policy_decision_ignore(decision);
      break;
    case WebViewCoordinator::PolicyDecision::download:
      webkit_policy_decision_download(decision);
      break;
  }
}

}  // namespace

// The signal handlers; friends of the coordinator through this struct.
struct WebViewCoordinator::WebKitGlue {
  static void scriptMessage(WebKitUserContentManager*, JSCValue* value, gpointer data) {
    // The 0 asks for unindented JSON. A null value or a failed serialization yields the text
    // "null", so the coordinator always receives some body.
    gchar* json = value ? jsc_value_to_json(value, 0) : nullptr;
    const std::string body = json ? json : "null";
    g_free(json);
    // The channel name matches the detail of the signal connected in connectView.
    coordinatorOf(data)->handleBridgeMessage("pelkBridge", body);
  }

  static gboolean decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                               gpointer data) {
    auto* self = coordinatorOf(data);
    switch (type) {
      case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        // Only a clicked link counts as link activation, so form submissions, reloads and
        // back/forward navigations do not. Requests from this path never ask for a download.
        const NavigationAction facts{
            .url = uri ? uri : "",
            .isLinkActivation = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED,
            .shouldPerformDownload = false};
        applyDecision(decision, self->decideNavigationActionPolicy(facts));
        // Returning TRUE tells WebKit the decision has been taken here, because applyDecision
        // answered it synchronously.
        return TRUE;
      }
      case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        self->openNewWindowExternally(uri ? uri : "");
        // No window is made for the page, whatever the host.
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
        auto* responseDecision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        WebKitURIResponse* response = webkit_response_policy_decision_get_response(responseDecision);
        NavigationResponse facts;
        const gchar* uri = webkit_uri_response_get_uri(response);
        const std::string address = uri ? uri : "";
        facts.isHTTP = address.rfind("http://", 0) == 0 || address.rfind("https://", 0) == 0;
        // With no headers or no such header, contentDisposition keeps its default value.
        if (SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response)) {
          if (const char* disposition = soup_message_headers_get_one(headers, "Content-Disposition")) {
            facts.contentDisposition = disposition;
          }
        }
        facts.canShowMIMEType = webkit_response_policy_decision_is_mime_type_supported(responseDecision);
        applyDecision(decision, self->decideNavigationResponsePolicy(facts));
        return TRUE;
      }
    }
    // Any other decision type is returned unhandled, so WebKit applies its own default.
    return FALSE;
  }

  // window.open() asks for the view of the new window directly, without a policy decision.
  static GtkWidget* createWebView(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    coordinatorOf(data)->openNewWindowExternally(uri ? uri : "");
    // Returning no widget makes WebKit create no view, so the URL only reaches
    // openNewWindowExternally.
    return nullptr;
  }

  static void loadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    // A start is reported on its own. Committed and redirected events are otherwise ignored, and a
    // finish reports the view's current URI, which after redirects may differ from the one first
    // requested.
    if (event == WEBKIT_LOAD_STARTED) coordinatorOf(data)->navigationStarted();
    if (event != WEBKIT_LOAD_FINISHED) return;
    const gchar* uri = webkit_web_view_get_uri(view);
    coordinatorOf(data)->navigationFinished(uri ? uri : "");
  }

  static gboolean loadFailed(WebKitWebView*, WebKitLoadEvent event, gchar*, GError* error, gpointer data) {
    auto* self = coordinatorOf(data);
    const std::string description = error && error->message ? error->message : "Unknown error";
    // A failure before the load committed counts as provisional and carries a code from
    // loadErrorCode, which is 0 when WebKit gave no error. A failure after commit is reported
    // through navigationFailed and always left to WebKit's default handling.
    if (event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_REDIRECTED) {
      const long code = error ? loadErrorCode(error->domain, error->code) : 0;
      self->provisionalNavigationFailed(description, code);
      // WebKit's own error page would be a load that finishes; the coordinator answers this failure
      // itself, with a load again or its connection-error screen.
      return code == webKitInternalError;
    }
    self->navigationFailed(description);
    return FALSE;
  }

  static void webProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    // The coordinator receives a phrase that completes a sentence about the web process. A
    // termination requested through the API is not reported at all.
    switch (reason) {
      case WEBKIT_WEB_PROCESS_CRASHED:
        coordinatorOf(data)->webProcessEnded("crashed");
        break;
      case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
        coordinatorOf(data)->webProcessEnded("was ended for using too much memory");
        break;
      case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
        break;  // asked for
    }
  }

  static gboolean permissionRequest(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data) {
    if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) return FALSE;  // WebKit's answer: deny
    auto* self = coordinatorOf(data);
    const auto bridgeView = self->bridgeView_.lock();
    // The bridge view's URL is preferred, and the view's own URI is used only when that one is
    // empty.
    std::string address = bridgeView ? bridgeView->currentURL() : "";
    if (address.empty()) address = webkit_web_view_get_uri(view) ? webkit_web_view_get_uri(view) : "";
    gchar* host = nullptr;
    // Only the host is taken. An address that g_uri_split cannot parse, or one without an
    // authority, leaves host null, and pageHost is then empty.
    g_uri_split(address.c_str(), G_URI_FLAGS_NONE, nullptr, nullptr, &host, nullptr, nullptr, nullptr, nullptr,
                nullptr);
    const std::string pageHost = host ? host : "";
    g_free(host);
    const std::string device = printedDevice(WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request));
    // A refusal from the coordinator does not deny outright: the user is asked when there are
    // dialogs, and the request is denied only when there are none.
    if (self->decideMediaCapturePermission(pageHost, device) == PermissionDecision::grant) {
      webkit_permission_request_allow(request);
      return TRUE;
    }
    if (!self->collaborators_.dialogs) {
      webkit_permission_request_deny(request);
      return TRUE;
    }
    // The extra reference keeps the request alive until the user answers. The answer callback
    // calls answered() first, so the question is closed before the request is settled and
    // released.
    g_object_ref(request);
    // Capturing by reference holds because askPage calls the function before it returns.
    self->askPage([&](std::function<void()> answered) {
      return self->collaborators_.dialogs->askMediaPermission(
          windowOf(view), pageHost, device, [request, answered = std::move(answered)](bool allowed) {
            answered();
            if (allowed) {
              webkit_permission_request_allow(request);
            } else {
              webkit_permission_request_deny(request);
            }
            g_object_unref(request);
          });
    });
    return TRUE;
  }

  static gboolean scriptDialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer data) {
    auto* self = coordinatorOf(data);
    const auto type = webkit_script_dialog_get_dialog_type(dialog);
    // Before-unload confirmations, and every dialog when there is no dialogs collaborator, are
    // returned as unhandled so that WebKit shows its own.
    if (type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) return FALSE;
    const auto dialogs = self->collaborators_.dialogs;
    if (!dialogs) return FALSE;
    const std::string message = webkit_script_dialog_get_message(dialog);
    // This reference is released by closeLater after the answer, or at once in the default branch
    // below.
    webkit_script_dialog_ref(dialog);
    GtkWindow* parent = windowOf(view);
    switch (type) {
      case WEBKIT_SCRIPT_DIALOG_ALERT:
        self->askPage([&](std::function<void()> answered) {
          return dialogs->alert(parent, message, [dialog, answered = std::move(answered)] {
            answered();
            closeLater(dialog);
          });
        });
        break;
      case WEBKIT_SCRIPT_DIALOG_CONFIRM:
        self->askPage([&](std::function<void()> answered) {
          return dialogs->confirm(parent, message, [dialog, answered = std::move(answered)](bool confirmed) {
            answered();
            webkit_script_dialog_confirm_set_confirmed(dialog, confirmed);
            closeLater(dialog);
          });
        });
        break;
      case WEBKIT_SCRIPT_DIALOG_PROMPT: {
        const gchar* defaultText = webkit_script_dialog_prompt_get_default_text(dialog);
        self->askPage([&](std::function<void()> answered) {
          // A missing default text is passed as an empty string.
          return dialogs->prompt(parent, message, defaultText ? defaultText : "",
                                 [dialog, answered = std::move(answered)](std::optional<std::string> entered) {
                                   answered();
                                   // Without a text set the page's prompt() returns null, as for Cancel.
                                   if (entered) webkit_script_dialog_prompt_set_text(dialog, entered->c_str());
                                   closeLater(dialog);
                                 });
        });
        break;
      }
      default:
        webkit_script_dialog_unref(dialog);
        return FALSE;
    }
    return TRUE;
  }

  static gboolean runFileChooser(WebKitWebView* view, WebKitFileChooserRequest* request, gpointer data) {
    auto* self = coordinatorOf(data);
    const auto dialogs = self->collaborators_.dialogs;
    if (!dialogs) return FALSE;
    g_object_ref(request);
    const bool multiple = webkit_file_chooser_request_get_select_multiple(request);
    self->askPage([&](std::function<void()> answered) {
      return dialogs->chooseFiles(
          windowOf(view), multiple,
          [request, answered = std::move(answered)](std::optional<std::vector<std::string>> files) {
            answered();
            // The pointers point into `files`, which lives through the select call, and the array
            // ends with the null entry that WebKit expects. A cancelled choice or an empty one
            // both cancel the request.
            if (files && !files->empty()) {
              std::vector<const gchar*> paths;
              for (const auto& file : *files) paths.push_back(file.c_str());
              paths.push_back(nullptr);
              webkit_file_chooser_request_select_files(request, paths.data());
            } else {
              webkit_file_chooser_request_cancel(request);
            }
            g_object_unref(request);
          });
    });
    return TRUE;
  }

  static void downloadStarted(WebKitNetworkSession*, WebKitDownload* download, gpointer data) {
    auto* self = coordinatorOf(data);
    // The session is shared by every view of the application: take only this view's downloads.
    WebKitWebView* view = self->connection_->lockView();
    const bool ours = view && webkit_download_get_web_view(download) == view;
    if (view) g_object_unref(view);
    if (!ours) return;
    const auto context = std::make_shared<DownloadContext>(
        DownloadContext{.coordinator = self->self_, .id = self->connection_->nextDownloadID++, .destination = {}});
    // The unary + turns the captureless lambda into a plain function pointer for GClosureNotify.
    // Each of the three handlers owns its own heap copy of the shared_ptr, so the context lasts
    // until the last handler is destroyed.
    auto destroy = +[](gpointer shared, GClosure*) { delete static_cast<SharedDownloadContext*>(shared); };
    g_signal_connect_data(download, "decide-destination", G_CALLBACK(decideDestination),
                          new SharedDownloadContext(context), destroy, GConnectFlags(0));
    g_signal_connect_data(download, "failed", G_CALLBACK(downloadFailed), new SharedDownloadContext(context), destroy,
                          GConnectFlags(0));
    g_signal_connect_data(download, "finished", G_CALLBACK(downloadFinished), new SharedDownloadContext(context),
                          destroy, GConnectFlags(0));
  }

  static gboolean decideDestination(WebKitDownload* download, gchar* suggestedFilename, gpointer data) {
    DownloadContext* context = static_cast<SharedDownloadContext*>(data)->get();
    const auto self = context->coordinator.lock();
    // Every path returns TRUE, so WebKit never picks a destination of its own. Without a live
    // coordinator or without a claimed file, the download is cancelled instead.
    if (!self) {
      webkit_download_cancel(download);
      return TRUE;
    }
    const auto destination = (*self)->downloadDestination(context->id, suggestedFilename ? suggestedFilename : "");
    if (!destination) {
      webkit_download_cancel(download);
      return TRUE;
    }
    // The destination is the empty file claimed for this download alone: the download replaces it.
    context->destination = destination;
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, destination->c_str());
    return TRUE;
  }

  static void downloadFailed(WebKitDownload*, GError* error, gpointer data) {
    const DownloadContext* context = static_cast<SharedDownloadContext*>(data)->get();
    // While the coordinator lives, it is told about the failure and handles the claimed file
    // itself.
    if (const auto self = context->coordinator.lock()) {
      (*self)->downloadFailed(context->id, error && error->message ? error->message : "Unknown error");
    } else if (context->destination) {
      // The workspace closed meanwhile: nobody is told, but the empty file goes as it would have.
      DownloadDestination::release(*context->destination);
    }
  }

  static void downloadFinished(WebKitDownload*, gpointer data) {
    const DownloadContext* context = static_cast<SharedDownloadContext*>(data)->get();
    // With the coordinator gone, a finished download is not reported, and its file stays where it
    // was written.
    if (const auto self = context->coordinator.lock()) (*self)->downloadFinished(context->id);
  }
};

// Only unset collaborators are filled in, and any that were given are kept. The clipboard default
// does nothing when there is no default display.
WebViewCoordinator::Collaborators WebViewCoordinator::withDesktopDefaults(Collaborators collaborators) {
  if (!collaborators.openExternally) collaborators.openExternally = &desktop::URLLauncher::open;
  if (!collaborators.downloadsDirectory) collaborators.downloadsDirectory = &core::Paths::downloads;
  if (!collaborators.copyToClipboard) {
    collaborators.copyToClipboard = [](const std::string& text) {
      if (GdkDisplay* display = gdk_display_get_default()) {
        gdk_clipboard_set_text(gdk_display_get_clipboard(display), text.c_str());
      }
    };
  }
  if (!collaborators.dialogs) collaborators.dialogs = std::make_shared<GtkPageDialogs>();
  return collaborators;
}

void WebViewCoordinator::connectView(WebKitWebView* view) {
  connection_.reset(new Connection());
  g_weak_ref_set(&connection_->view, view);
  auto& handlers = connection_->viewHandlers;
  // Every view handler receives `this` as user data, and its id is kept so disconnectView can
  // remove it.
  handlers.push_back(g_signal_connect(view, "decide-policy", G_CALLBACK(WebKitGlue::decidePolicy), this));
  handlers.push_back(g_signal_connect(view, "create", G_CALLBACK(WebKitGlue::createWebView), this));
  handlers.push_back(g_signal_connect(view, "load-changed", G_CALLBACK(WebKitGlue::loadChanged), this));
  handlers.push_back(g_signal_connect(view, "load-failed", G_CALLBACK(WebKitGlue::loadFailed), this));
  handlers.push_back(
      g_signal_connect(view, "web-process-terminated", G_CALLBACK(WebKitGlue::webProcessTerminated), this));
  handlers.push_back(g_signal_connect(view, "permission-request", G_CALLBACK(WebKitGlue::permissionRequest), this));
  handlers.push_back(g_signal_connect(view, "script-dialog", G_CALLBACK(WebKitGlue::scriptDialog), this));
  handlers.push_back(g_signal_connect(view, "run-file-chooser", G_CALLBACK(WebKitGlue::runFileChooser), this));
  if (WebKitUserContentManager* contentManager = webkit_web_view_get_user_content_manager(view)) {
    connection_->contentManager = WEBKIT_USER_CONTENT_MANAGER(g_object_ref(contentManager));
    // The "::pelkBridge" detail restricts this handler to messages from that one script handler
    // name.
    connection_->messageHandler = g_signal_connect(contentManager, "script-message-received::pelkBridge",
                                                   G_CALLBACK(WebKitGlue::scriptMessage), this);
  }
  if (WebKitNetworkSession* session = webkit_web_view_get_network_session(view)) {
    // The session is taken from the view but, as downloadStarted notes, is shared, so
    // download-started fires for other views' downloads too.
    connection_->session = WEBKIT_NETWORK_SESSION(g_object_ref(session));
    connection_->downloadHandler =
        g_signal_connect(session, "download-started", G_CALLBACK(WebKitGlue::downloadStarted), this);
  }
}

void WebViewCoordinator::disconnectView() {
  if (!connection_) return;
  // The view's handlers are disconnected only if the view still exists, because a destroyed view
  // has taken its handlers with it. A second call after the reset does nothing.
  if (WebKitWebView* view = connection_->lockView()) {
    for (const gulong handler : connection_->viewHandlers) g_signal_handler_disconnect(view, handler);
    g_object_unref(view);
  }
  if (connection_->contentManager) {
    if (connection_->messageHandler) g_signal_handler_disconnect(connection_->contentManager, connection_->messageHandler);
    g_object_unref(connection_->contentManager);
  }
  if (connection_->session) {
    if (connection_->downloadHandler) g_signal_handler_disconnect(connection_->session, connection_->downloadHandler);
    g_object_unref(connection_->session);
  }
  connection_.reset();
}

void WebViewCoordinator::askPage(const std::function<std::function<void()>(std::function<void()> answered)>& ask) {
  // The id is registered with an empty dismissal before ask runs. An answer given synchronously
  // inside ask therefore already finds and erases the entry, and the find below then stores
  // nothing.
  const std::uint64_t id = nextQuestion_++;
  openQuestions_.emplace(id, nullptr);
  // The answered callback holds the coordinator weakly, so an answer arriving after the
  // coordinator is gone is ignored.
  auto dismissal = ask([weak = Weak(self_), id] {
    if (const auto self = weak.lock()) (*self)->openQuestions_.erase(id);
  });
  // A question answered at once is no longer open.
  if (const auto open = openQuestions_.find(id); open != openQuestions_.end()) open->second = std::move(dismissal);
}

void WebViewCoordinator::dismissOpenQuestions() {
  // Emptying the member map first means that answered callbacks triggered by a dismissal erase
  // from the empty map, not from the one being iterated.
  const auto open = std::exchange(openQuestions_, {});
  for (const auto& [id, dismiss] : open) {
    if (dismiss) dismiss();
  }
}

void WebViewCoordinator::applyWindowTitle(const std::string& title) {
  // Nothing happens without a connection, a live view, or a window containing the view.
  if (!connection_) return;
  WebKitWebView* view = connection_->lockView();
  if (!view) return;
  if (GtkWindow* window = windowOf(view)) gtk_window_set_title(window, title.c_str());
  g_object_unref(view);
}

}  // namespace pelk
