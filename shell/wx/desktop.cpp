// The desktop backend: a wxWidgets frame holding a WebKitGTK web view. The page is served from
// the embedded assets on the "larkspin" scheme; scripts are evaluated natively, because wx's own
// runner wraps them in eval(), which the page's policy refuses.
#include "shell/wx/desktop.hpp"

#include "shell/core/process.hpp"

#include <unistd.h>
#include <webkit2/webkit2.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#include <wx/aboutdlg.h>
#include <wx/dirdlg.h>
#include <wx/menu.h>
#include <wx/webview.h>
#include <wx/wx.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <map>

#include "shell/core/single_instance.hpp"

namespace shell::wx {
namespace {

constexpr const char* kScheme = "larkspin";
constexpr const char* kOrigin = "larkspin://localhost";
constexpr const char* kHandlerName = "larkspin";

bool restart_requested = false;  // main thread only

[[noreturn]] void fatal(const std::string& text) {
  std::fprintf(stderr, "fatal error: %s\n", text.c_str());
  std::fflush(stderr);
  std::_Exit(101);
}

class LarkspinFrame;

// The page's messages reach the web view as wx's own handler would deliver them. wx's
// AddScriptMessageHandler also runs a script and waits for it in a nested loop, which holds
// the window back until the web process has started and loaded its first page.
void forward_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer view_ptr) {
  auto* view = static_cast<wxWebView*>(view_ptr);
  wxWebViewEvent event(wxEVT_WEBVIEW_SCRIPT_MESSAGE_RECEIVED, view->GetId(), view->GetCurrentURL(), "",
                       wxWEBVIEW_NAV_ACTION_NONE, kHandlerName);
  event.SetEventObject(view);
  char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  event.SetString(wxString::FromUTF8(text ? text : ""));
  g_free(text);
  view->HandleWindowEvent(event);
}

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
    const auto& self = self_image();
    if (!self) return fail("restart failed: " + self.error());
    if (::access(self->executable.c_str(), X_OK) != 0)
      return fail("restart failed: " + self->executable + ": " + std::strerror(errno));
    // the loop ends first, so windows, the store and the menus close as on a normal quit
    restart_requested = true;
    if (wxTheApp) wxTheApp->CallAfter([] { wxTheApp->ExitMainLoop(); });
    return {};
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
        resizable_(config.resizable) {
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
    webview_ = wxWebView::New(this, wxID_ANY, "about:blank");
    if (!webview_) fatal("failed to setup app: the web view could not be created");
    native_ = static_cast<WebKitWebView*>(webview_->GetNativeBackend());
    configure_web_view(config.url);
    fit_client_size();
    if (config.center) Centre();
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
      case wxID_UNDO: webview_->Undo(); return;
      case wxID_REDO: webview_->Redo(); return;
      case wxID_CUT: webview_->Cut(); return;
      case wxID_COPY: webview_->Copy(); return;
      case wxID_PASTE: webview_->Paste(); return;
      case wxID_SELECTALL: webview_->SelectAll(); return;
      default: break;
    }
    if (auto it = custom_ids_.find(event.GetId()); it != custom_ids_.end()) app_.emit_menu_event(it->second);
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

  void configure_web_view(const std::string& start_page) {
    WebKitWebContext* context = webkit_web_view_get_context(native_);
    static bool registered = false;
    if (!registered) {
      registered = true;
      webkit_web_context_register_uri_scheme(context, kScheme, &LarkspinFrame::serve, this, nullptr);
      WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
      webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
      webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
    }
    WebKitSettings* settings = webkit_web_view_get_settings(native_);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    if (const char* console = std::getenv("LARKSPIN_CONSOLE_STDOUT"); console && std::string(console) == "1")
      webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
    webview_->EnableContextMenu(false);

    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(native_);
    g_signal_connect(content, (std::string("script-message-received::") + kHandlerName).c_str(),
                     G_CALLBACK(forward_script_message), webview_);
    webkit_user_content_manager_register_script_message_handler(content, kHandlerName);
    webview_->AddUserScript(bridge_script(std::string("window.webkit.messageHandlers.") + kHandlerName + ".postMessage(text)"),
                            wxWEBVIEW_INJECT_AT_DOCUMENT_START);
    webview_->Bind(wxEVT_WEBVIEW_SCRIPT_MESSAGE_RECEIVED, [this](wxWebViewEvent& event) {
      // only the app's own page may call anything
      if (!is_own_page(std::string(webview_->GetCurrentURL().utf8_str()))) return;
      app_.handle_page_message(label_, std::string(event.GetString().utf8_str()));
    });
    webview_->Bind(wxEVT_WEBVIEW_NAVIGATING, [](wxWebViewEvent& event) {
      std::string url(event.GetURL().utf8_str());
      if (url != "about:blank" && !is_own_page(url)) event.Veto();
    });
    webview_->Bind(wxEVT_WEBVIEW_NEWWINDOW, [](wxWebViewEvent& event) { event.Veto(); });
    webview_->LoadURL(wxString::FromUTF8(std::string(kOrigin) + "/" + start_page));
  }

  static bool is_own_page(const std::string& url) {
    const std::string origin = kOrigin;
    return url == origin || url.rfind(origin + "/", 0) == 0;
  }

  App& app_;
  std::string label_;
  int width_, height_;
  bool resizable_;
  wxWebView* webview_ = nullptr;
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
  // one running copy per user: a later start shows the running window and ends
  std::optional<SingleInstance> instance;
  if (auto paths = instance_paths(context->identifier)) {
    auto acquired = SingleInstance::acquire(*paths);
    if (acquired && !acquired->primary()) return 0;
    if (acquired) instance.emplace(std::move(*acquired));
    else std::fprintf(stderr, "warning: running without the one-copy lock: %s\n", acquired.error().c_str());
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
  // ends here, or becomes the program again on a restart, which also closes the window at once.
  if (instance) instance->release();
  std::fflush(nullptr);
  if (restart_requested) {
    auto done = exec_self();
    std::fprintf(stderr, "%s\n", done.error().c_str());
    std::_Exit(1);
  }
  std::_Exit(code);
}

}  // namespace shell::wx
