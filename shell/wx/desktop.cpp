// The desktop backend: a wxWidgets frame holding a WebKitGTK web view of our own making (wx's
// web view keeps the engine's data outside the app's data folder, and registers its message
// handler by waiting for the web process in a nested loop). The page is served from the embedded
// assets on the "larkspin" scheme (a development build loads it from the development server);
// scripts are evaluated natively, because wx's own runner wraps them in eval(), which the page's
// policy refuses.
#include "shell/wx/desktop.hpp"

#include "shell/core/page_source.hpp"
#include "shell/core/paths.hpp"
#include "shell/core/process.hpp"

#include <unistd.h>
#include <webkit2/webkit2.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#include <wx/aboutdlg.h>
#include <wx/dirdlg.h>
#include <wx/menu.h>
#include <wx/nativewin.h>
#include <wx/wx.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <map>

#include "shell/core/single_instance.hpp"

namespace shell::wx {
namespace {

constexpr const char* kHandlerName = "larkspin";

[[noreturn]] void fatal(const std::string& text) {
  std::fprintf(stderr, "fatal error: %s\n", text.c_str());
  std::fflush(stderr);
  std::_Exit(101);
}

class LarkspinFrame;

class WxBackend : public Backend {
 public:
  void post_to_main(std::function<void()> job) override {
    if (wxTheApp) wxTheApp->CallAfter(std::move(job));
  }
  void pick_folder(const std::string& title, std::function<void(std::optional<std::string>)> done) override {
    wxDirDialog dialog(nullptr, wxString::FromUTF8(title), wxEmptyString, wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
    int answer = dialog.ShowModal();
    repaint_web_view();
    if (answer == wxID_OK) {
      done(std::string(dialog.GetPath().utf8_str()));
    } else {
      done(std::nullopt);
    }
  }
  void repaint_web_view();
  bool eval_script(const std::string& window_label, const std::string& script) override;
  Result<void> set_app_menu(const MenuBar& bar) override;
  void exit(int code) override {
    exit_code = code;
    if (wxTheApp) wxTheApp->ExitMainLoop();
  }
  Result<void> restart() override {
    // The exec happens here, with the loop and the window still alive, so that a program that
    // cannot be started leaves this one running and the call fails. The store writes each save
    // to disk at once; only the standard streams hold buffered text. The lock and socket of
    // the one running copy close with the exec, and the new program takes them over.
    std::fflush(nullptr);
    auto done = exec_self();
    return fail(done ? std::string("restart failed") : done.error());
  }

  App* app = nullptr;
  LarkspinFrame* frame = nullptr;
  int exit_code = 0;
};

class LarkspinFrame : public wxFrame {
 public:
  LarkspinFrame(App& app, const WindowConfig& config)
      : wxFrame(nullptr, wxID_ANY, wxString::FromUTF8(config.title), wxDefaultPosition, wxDefaultSize,
                config.resizable ? wxDEFAULT_FRAME_STYLE : (wxDEFAULT_FRAME_STYLE & ~wxRESIZE_BORDER)),
        app_(app),
        label_(config.label),
        width_(static_cast<int>(config.width)),
        height_(static_cast<int>(config.height)),
        resizable_(config.resizable),
        centre_(config.center),
        source_(page_source(app.context(), config)) {
    const auto& ctx = app.context();
    if (!ctx.icon_rgba.empty()) {
      wxImage image(static_cast<int>(ctx.icon_width), static_cast<int>(ctx.icon_height));
      image.InitAlpha();
      unsigned char* rgb = image.GetData();
      unsigned char* alpha = image.GetAlpha();
      for (std::size_t i = 0; i < std::size_t{ctx.icon_width} * ctx.icon_height; ++i) {
        rgb[i * 3] = ctx.icon_rgba[i * 4];
        rgb[i * 3 + 1] = ctx.icon_rgba[i * 4 + 1];
        rgb[i * 3 + 2] = ctx.icon_rgba[i * 4 + 2];
        alpha[i] = ctx.icon_rgba[i * 4 + 3];
      }
      wxIcon icon;
      icon.CopyFromBitmap(wxBitmap(image));
      SetIcon(icon);
    }
    native_ = create_web_view();
    auto* host = new wxNativeWindow();
    if (!native_ || !host->Create(this, wxID_ANY, GTK_WIDGET(native_)))
      fatal("failed to setup app: the web view could not be created");
    configure_web_view();
    fit_client_size();
    Bind(wxEVT_SIZE, &LarkspinFrame::on_size, this);
    Bind(wxEVT_MENU, &LarkspinFrame::on_menu, this);
    Bind(wxEVT_MENU_CLOSE, [this](wxMenuEvent& event) {
      event.Skip();
      repaint_web_view();
    });
  }

  // WebKitGTK leaves the part of the view that a closed menu or dialog uncovers in the window's
  // grey background until the page draws its next frame; a blinking caret hides this, an idle
  // page (a dialog open, no focused field) does not. A full redraw once the popup is gone does.
  void repaint_web_view() {
    if (native_) gtk_widget_queue_draw(GTK_WIDGET(native_));
  }

  bool eval(const std::string& script) {
    if (!native_) return false;
    webkit_web_view_evaluate_javascript(native_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    return true;
  }

  const std::string& label() const { return label_; }

  Result<void> install_menu(const MenuBar& bar) {
    auto* menubar = new wxMenuBar();
    for (const auto& sub : bar.submenus) {
      auto* menu = new wxMenu();
      for (const auto& item : sub.items) {
        switch (item.kind) {
          case MenuItem::Kind::Separator: menu->AppendSeparator(); break;
          case MenuItem::Kind::Custom: {
            int id = wxWindow::NewControlId();
            custom_ids_[id] = item.id;
            wxString label = wxString::FromUTF8(item.label);
            if (!item.accelerator.empty()) label += "\t" + accelerator_text(item.accelerator);
            menu->Append(id, label);
            break;
          }
          case MenuItem::Kind::Predefined: append_predefined(menu, item); break;
        }
      }
      menubar->Append(menu, wxString::FromUTF8(sub.title));
    }
    SetMenuBar(menubar);
    fit_client_size();
    return {};
  }

 private:
  static wxString accelerator_text(const std::string& accel) {
    std::string text = accel;
    if (text.rfind("CmdOrCtrl+", 0) == 0) text = "Ctrl+" + text.substr(10);
    return wxString::FromUTF8(text);
  }

  void append_predefined(wxMenu* menu, const MenuItem& item) {
    switch (item.predefined) {
      case PredefinedItem::About:
        about_ = item.about;
        menu->Append(wxID_ABOUT, "&About " + wxString::FromUTF8(app_.context().product_name));
        break;
      case PredefinedItem::Quit: menu->Append(wxID_EXIT, "&Quit\tCtrl+Q"); break;
      case PredefinedItem::Undo: menu->Append(wxID_UNDO, "&Undo\tCtrl+Z"); break;
      case PredefinedItem::Redo: menu->Append(wxID_REDO, "&Redo\tCtrl+Shift+Z"); break;
      case PredefinedItem::Cut: menu->Append(wxID_CUT, "Cu&t\tCtrl+X"); break;
      case PredefinedItem::Copy: menu->Append(wxID_COPY, "&Copy\tCtrl+C"); break;
      case PredefinedItem::Paste: menu->Append(wxID_PASTE, "&Paste\tCtrl+V"); break;
      case PredefinedItem::SelectAll: menu->Append(wxID_SELECTALL, "Select &All\tCtrl+A"); break;
      // macOS-only items have no counterpart in this menu bar
      case PredefinedItem::Services:
      case PredefinedItem::Hide:
      case PredefinedItem::HideOthers:
      case PredefinedItem::ShowAll: break;
    }
  }

  void on_menu(wxCommandEvent& event) {
    switch (event.GetId()) {
      case wxID_EXIT: app_.backend().exit(0); return;
      case wxID_ABOUT: show_about(); return;
      case wxID_UNDO: webkit_web_view_execute_editing_command(native_, WEBKIT_EDITING_COMMAND_UNDO); return;
      case wxID_REDO: webkit_web_view_execute_editing_command(native_, WEBKIT_EDITING_COMMAND_REDO); return;
      case wxID_CUT: run_if_selected(WEBKIT_EDITING_COMMAND_CUT); return;
      case wxID_COPY: run_if_selected(WEBKIT_EDITING_COMMAND_COPY); return;
      case wxID_PASTE: webkit_web_view_execute_editing_command(native_, WEBKIT_EDITING_COMMAND_PASTE); return;
      case wxID_SELECTALL: webkit_web_view_execute_editing_command(native_, WEBKIT_EDITING_COMMAND_SELECT_ALL); return;
      default: break;
    }
    if (auto it = custom_ids_.find(event.GetId()); it != custom_ids_.end()) app_.emit_menu_event(it->second);
  }

  // WebKit runs Copy and Cut with nothing selected too (a focused button, the viewer), and then
  // replaces the system clipboard with nothing. Both run only when the page has a selection: a
  // text field with selected text (or one that cannot tell, like a number field), or selected
  // text elsewhere. Inputs without text (a radio, a slider) report no selection of their own.
  void run_if_selected(const char* command) {
    static constexpr char kHasSelection[] =
        "(() => { const e = document.activeElement;"
        " const noText = ['checkbox', 'radio', 'range', 'button', 'submit', 'reset', 'image', 'color', 'file', 'hidden'];"
        " if (e instanceof HTMLTextAreaElement || (e instanceof HTMLInputElement && !noText.includes(e.type))) {"
        "  try { return e.selectionStart === null || e.selectionStart !== e.selectionEnd; } catch { return true; } }"
        " return String(window.getSelection() ?? '') !== ''; })()";
    if (!native_) return;
    webkit_web_view_evaluate_javascript(
        native_, kHasSelection, -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer name) {
          auto* view = WEBKIT_WEB_VIEW(source);
          JSCValue* value = webkit_web_view_evaluate_javascript_finish(view, result, nullptr);
          if (!value) return;
          bool selected = jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
          g_object_unref(value);
          if (selected) webkit_web_view_execute_editing_command(view, static_cast<const char*>(name));
        },
        const_cast<char*>(command));
  }

  // The web view's own key bindings for Copy and Cut would bypass that check.
  static gboolean on_web_view_key(GtkWidget*, GdkEventKey* event, gpointer self) {
    const guint mods = event->state & gtk_accelerator_get_default_mod_mask();
    const guint key = gdk_keyval_to_lower(event->keyval);
    const char* command = nullptr;
    if (mods == GDK_CONTROL_MASK && (key == GDK_KEY_c || key == GDK_KEY_Insert)) command = WEBKIT_EDITING_COMMAND_COPY;
    if ((mods == GDK_CONTROL_MASK && key == GDK_KEY_x) || (mods == GDK_SHIFT_MASK && key == GDK_KEY_Delete))
      command = WEBKIT_EDITING_COMMAND_CUT;
    if (!command) return FALSE;
    static_cast<LarkspinFrame*>(self)->run_if_selected(command);
    return TRUE;
  }

  void show_about() {
    wxAboutDialogInfo info;
    info.SetName(wxString::FromUTF8(app_.context().product_name));
    info.SetVersion(wxString::FromUTF8(about_.version));
    for (const auto& a : about_.authors) info.AddDeveloper(wxString::FromUTF8(a));
    if (!about_.website.empty()) info.SetWebSite(wxString::FromUTF8(about_.website), wxString::FromUTF8(about_.website_label));
    info.SetIcon(GetIcon());
    wxAboutBox(info, this);
    repaint_when_about_box_hides();
  }

  // The GTK About box is modeless and kept for the next time: hook its unmap once.
  void repaint_when_about_box_hides() {
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w; w = w->next) {
      if (!GTK_IS_ABOUT_DIALOG(w->data) || g_object_get_data(G_OBJECT(w->data), "larkspin-repaint")) continue;
      g_object_set_data(G_OBJECT(w->data), "larkspin-repaint", native_);
      g_signal_connect_object(w->data, "unmap", G_CALLBACK(gtk_widget_queue_draw), native_, G_CONNECT_SWAPPED);
    }
    g_list_free(windows);
  }

  void fit_client_size() {
    // not resizable: the frame's hints pin it to the size that gives the page its client area
    SetSizeHints(wxDefaultSize, wxDefaultSize);
    SetClientSize(width_, height_);
    if (!resizable_) SetSizeHints(GetSize(), GetSize());
    if (centre_) centre();
  }

  // The frame's size changes after it was first centred: the menu bar, installed by the setup
  // hook, and the window manager's frame, known only once the window is mapped. Each change
  // centres it again, unless the user has moved it away from where it was put.
  void centre() {
    Centre();
    centred_at_ = GetPosition();
    centred_size_ = GetSize();
  }
  void on_size(wxSizeEvent& event) {
    event.Skip();
    if (centre_ && GetPosition() == centred_at_ && GetSize() != centred_size_) centre();
  }

  static void serve(WebKitURISchemeRequest* request, gpointer self_ptr) {
    auto* self = static_cast<LarkspinFrame*>(self_ptr);
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto served = serve_asset(self->app_.context().assets, path ? path : "/", self->app_.context().csp);
    if (!served) {
      GError* error = g_error_new_literal(g_quark_from_static_string("larkspin"), 404, served.error().c_str());
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    auto* bytes = g_bytes_new(served->bytes.data(), served->bytes.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(served->bytes.size()));
    std::string type = served->mime_type;
    if (type.starts_with("text/")) type += "; charset=utf-8";
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    if (served->csp) soup_message_headers_append(headers, "Content-Security-Policy", served->csp->c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  // The view has a context of its own, so that what the web engine keeps on disk lies in the app's
  // data folder ("webview"), where the privacy policy says it is; wx's view takes WebKit's default
  // context, which writes to ~/.local/share/<program> and ~/.cache/<program>. Without a home
  // folder the engine keeps nothing on disk.
  WebKitWebView* create_web_view() {
    WebKitWebsiteDataManager* data = nullptr;
    if (auto dir = app_data_dir(app_.context().identifier)) {
      const std::string base = (*dir / "webview").string();
      const std::string cache = (*dir / "webview" / "cache").string();
      data = webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory", cache.c_str(),
                                             nullptr);
    } else {
      data = webkit_website_data_manager_new_ephemeral();
    }
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    webkit_web_context_register_uri_scheme(context, kAppScheme, &LarkspinFrame::serve, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
    g_object_unref(context);  // the view holds it
    return view;
  }

  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self_ptr) {
    auto* self = static_cast<LarkspinFrame*>(self_ptr);
    // only the app's own page may call anything
    const char* uri = webkit_web_view_get_uri(self->native_);
    if (!uri || !is_page_address(self->source_, uri)) return;
    char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
    std::string message = text ? text : "";
    g_free(text);
    self->app_.handle_page_message(self->label_, message);
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self_ptr) {
    auto* self = static_cast<LarkspinFrame*>(self_ptr);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string url = uri ? uri : "";
    if (url != "about:blank" && !is_page_address(self->source_, url)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }

  void configure_web_view() {
    WebKitSettings* settings = webkit_web_view_get_settings(native_);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    if (const char* console = std::getenv("LARKSPIN_CONSOLE_STDOUT"); console && std::string(console) == "1")
      webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
    // no context menu: returning TRUE from the signal keeps it closed
    g_signal_connect(native_, "context-menu",
                     G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) -> gboolean {
                       return TRUE;
                     }),
                     nullptr);
    g_signal_connect(native_, "key-press-event", G_CALLBACK(&LarkspinFrame::on_web_view_key), this);
    g_signal_connect(native_, "decide-policy", G_CALLBACK(&LarkspinFrame::on_decide_policy), this);

    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(native_);
    webkit_user_content_manager_register_script_message_handler(content, kHandlerName);
    g_signal_connect(content, (std::string("script-message-received::") + kHandlerName).c_str(),
                     G_CALLBACK(&LarkspinFrame::on_script_message), this);
    const std::string bridge = bridge_script(std::string("window.webkit.messageHandlers.") + kHandlerName + ".postMessage(text)");
    WebKitUserScript* script = webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    webkit_web_view_load_uri(native_, source_.start_url.c_str());
  }

  App& app_;
  std::string label_;
  int width_, height_;
  bool resizable_;
  bool centre_;
  wxPoint centred_at_;
  wxSize centred_size_;
  PageSource source_;
  WebKitWebView* native_ = nullptr;
  std::map<int, std::string> custom_ids_;
  AboutMetadata about_;
};

void WxBackend::repaint_web_view() {
  if (frame) frame->repaint_web_view();
}

bool WxBackend::eval_script(const std::string& window_label, const std::string& script) {
  if (!frame || frame->label() != window_label) return false;
  return frame->eval(script);
}

Result<void> WxBackend::set_app_menu(const MenuBar& bar) {
  if (!frame) return fail("no window to hold the menu bar");
  return frame->install_menu(bar);
}

class LarkspinWxApp : public wxApp {
 public:
  LarkspinWxApp(std::shared_ptr<const Context> context, const std::function<void(App&)>& register_services,
                const SetupHook& setup)
      : context_(std::move(context)), register_services_(register_services), setup_(setup) {}

  bool OnInit() override {
    auto backend = std::make_unique<WxBackend>();
    backend_ = backend.get();
    app_ = std::make_unique<App>(context_, std::move(backend));
    backend_->app = app_.get();
    register_services_(*app_);
    // ready: the configured window first, then the setup hook, both before any page command
    CallAfter([this] { on_ready(); });
    return true;
  }

  int OnRun() override {
    wxApp::OnRun();
    return backend_ ? backend_->exit_code : 0;
  }

  void set_instance(SingleInstance* instance) { instance_ = instance; }

  // A later start asked for the window: show it, restored and on top, with the input focus.
  void bring_to_front() {
    LarkspinFrame* frame = backend_ ? backend_->frame : nullptr;
    if (!frame) return;
    frame->Show();
    if (frame->IsIconized()) frame->Iconize(false);
    GtkWidget* widget = frame->GetHandle();
    GdkWindow* window = widget ? gtk_widget_get_window(widget) : nullptr;
#ifdef GDK_WINDOWING_X11
    // the server's time lets the window manager's focus-stealing rule accept the request
    if (window && GDK_IS_X11_WINDOW(window)) {
      gdk_window_raise(window);
      gtk_window_present_with_time(GTK_WINDOW(widget), gdk_x11_get_server_time(window));
      return;
    }
#endif
    (void)window;
    frame->Raise();
  }

  void on_ready() {
    const WindowConfig* config = context_->window("main");
    if (!config) fatal("failed to setup app: the configuration has no window main");
    auto* frame = new LarkspinFrame(*app_, *config);
    backend_->frame = frame;
    frame->Bind(wxEVT_CLOSE_WINDOW, [this, frame](wxCloseEvent&) {
      backend_->frame = nullptr;
      frame->Destroy();
      ExitMainLoop();
    });
    frame->Show();
    if (instance_) instance_->serve([] {
      if (wxTheApp) wxTheApp->CallAfter([] { static_cast<LarkspinWxApp*>(wxTheApp)->bring_to_front(); });
    });
    auto done = setup_(*app_);
    if (!done) fatal("failed to setup app: error encountered during setup hook: " + done.error());
  }

 private:
  std::shared_ptr<const Context> context_;
  std::function<void(App&)> register_services_;
  SetupHook setup_;
  std::unique_ptr<App> app_;
  WxBackend* backend_ = nullptr;
  SingleInstance* instance_ = nullptr;
};

}  // namespace

int run_desktop(std::shared_ptr<const Context> context, const std::function<void(App&)>& register_services,
                const SetupHook& setup) {
  // one running copy per data folder: a later start shows the running window and ends
  std::optional<SingleInstance> instance;
  if (auto data = app_data_dir(context->identifier)) {
    auto acquired = SingleInstance::acquire(*data);
    if (acquired && !acquired->primary()) {
      if (acquired->reached()) return 0;
      // a start that showed nothing and said nothing would look like a program that failed silently
      fatal("Mirelight Larkspin is already running over " + data->string() +
            ", but it could not be reached to show its window");
    }
    if (acquired) {
      if (auto why = acquired->listen_error())
        std::fprintf(stderr, "warning: later starts over %s cannot reach this copy to show its window: %s\n",
                     data->c_str(), why->c_str());
      instance.emplace(std::move(*acquired));
    } else {
      std::fprintf(stderr, "warning: running without the one-copy lock: %s\n", acquired.error().c_str());
    }
  }

  wxSetAssertHandler(nullptr);  // a toolkit assertion must never block the window with a dialog
  auto* wx_app = new LarkspinWxApp(std::move(context), register_services, setup);
  if (instance) wx_app->set_instance(&*instance);
  wxApp::SetInstance(wx_app);
  int argc = 1;
  char name[] = "larkspin";
  char* argv[] = {name, nullptr};
  if (!wxEntryStart(argc, argv))
    fatal("error while running Mirelight Larkspin: the window system could not be initialised (is a display available?)");
  if (!wxTheApp->CallOnInit()) fatal("error while running Mirelight Larkspin: the application could not start");
  int code = wxTheApp->OnRun();
  // Tasks and blocking jobs may still be in flight (a remote command can wait for its whole
  // time limit) and they hold the application. Nothing is torn down under them: the process
  // ends here.
  if (instance) instance->release();
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace shell::wx
