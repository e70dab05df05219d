#include "platform/linux/desktop/dialogs.hpp"

#include <gtk/gtk.h>

#include <cctype>

#include "platform/linux/desktop/main_thread.hpp"

namespace ostl::platform::linux_ {

namespace fs = std::filesystem;

namespace {

std::optional<std::vector<fs::path>> choose(const std::string& title, const std::vector<FileFilter>& filters,
                                            bool multiple, bool folder) {
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      title.empty() ? nullptr : title.c_str(), nullptr,
      folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel", GTK_RESPONSE_CANCEL,
      folder ? "_Select" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  // Enter in the name or location field opens, as in every file dialog.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  gtk_file_chooser_set_select_multiple(chooser, multiple && !folder);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  for (const auto& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, extension_glob(ext).c_str());
    gtk_file_chooser_add_filter(chooser, filter);
  }
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  std::optional<std::vector<fs::path>> picked;
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    picked.emplace();
    GSList* names = gtk_file_chooser_get_filenames(chooser);
    for (GSList* it = names; it; it = it->next) {
      picked->emplace_back(static_cast<const char*>(it->data));
      g_free(it->data);
    }
    g_slist_free(names);
  }
  gtk_widget_destroy(dialog);
  return picked;
}

int run_message(const std::string& title, const std::string& text, GtkMessageType type, GtkButtonsType buttons) {
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, type, buttons, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  const int response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  return response;
}

class GtkDialogs final : public Dialogs {
 public:
  std::optional<std::vector<fs::path>> open_files(const std::string& title, const std::vector<FileFilter>& filters,
                                                  bool multiple) override {
    std::optional<std::vector<fs::path>> out;
    run_on_glib_main_and_wait([&] { out = choose(title, filters, multiple, false); });
    return out;
  }

  std::optional<fs::path> pick_folder(const std::string& title) override {
    std::optional<std::vector<fs::path>> out;
    run_on_glib_main_and_wait([&] { out = choose(title, {}, false, true); });
    if (!out || out->empty()) return std::nullopt;
    return out->front();
  }

  void message(const std::string& title, const std::string& text) override {
    run_on_glib_main_and_wait([&] { run_message(title, text, GTK_MESSAGE_INFO, GTK_BUTTONS_OK); });
  }

  bool confirm(const std::string& title, const std::string& text) override {
    int response = GTK_RESPONSE_CANCEL;
    run_on_glib_main_and_wait(
        [&] { response = run_message(title, text, GTK_MESSAGE_QUESTION, GTK_BUTTONS_OK_CANCEL); });
    return response == GTK_RESPONSE_OK;
  }

  bool confirm_action(const std::string& title, const std::string& question, const std::string& label) override {
    int response = GTK_RESPONSE_CANCEL;
    run_on_glib_main_and_wait([&] {
      GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s",
                                                 question.c_str());
      gtk_dialog_add_buttons(GTK_DIALOG(dialog), label.c_str(), GTK_RESPONSE_ACCEPT, "Cancel", GTK_RESPONSE_CANCEL, nullptr);
      // Enter must not restart or shut down the machine by itself.
      gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
      gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
      gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
      response = gtk_dialog_run(GTK_DIALOG(dialog));
      gtk_widget_destroy(dialog);
    });
    return response == GTK_RESPONSE_ACCEPT;
  }
};

}  // namespace

std::string extension_glob(const std::string& extension) {
  std::string out = "*.";
  for (unsigned char c : extension) {
    if (std::isalpha(c)) {
      out += '[';
      out += static_cast<char>(std::tolower(c));
      out += static_cast<char>(std::toupper(c));
      out += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      // Glob characters in an extension are taken literally.
      out += '[';
      out += static_cast<char>(c);
      out += ']';
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::unique_ptr<Dialogs> make_gtk_dialogs() { return std::make_unique<GtkDialogs>(); }

}  // namespace ostl::platform::linux_
