// Windows: the common item dialogs (IFileOpenDialog picking folders,
// IFileSaveDialog), COM set up apartment-threaded on the calling thread for
// the length of the call, as those dialogs require.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <objbase.h>
#include <shobjidl.h>

#include <fmt/format.h>

#include "platform/dialogs.h"
#include "platform/errno_text_windows.h"
#include "platform/wide.h"

namespace ks {
namespace {

// Holds one COM reference.
template <class T>
class Ref {
 public:
  Ref() = default;
  ~Ref() {
    if (p_) p_->Release();
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  T* operator->() const { return p_; }
  T** put() { return &p_; }
  void** putVoid() { return reinterpret_cast<void**>(&p_); }

 private:
  T* p_ = nullptr;
};

// COM on this thread for one dialog.
class ComScope {
 public:
  ComScope() : hr_(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
  ~ComScope() {
    if (SUCCEEDED(hr_)) ::CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;
  HRESULT result() const { return hr_; }

 private:
  HRESULT hr_;
};

Error comError(HRESULT hr) {
  // Most of the failures that matter here carry a system error code.
  if (HRESULT_FACILITY(hr) == FACILITY_WIN32) return fs::winError(HRESULT_CODE(hr));
  return Error(fmt::format("the system refused (0x{:08x})", static_cast<uint32_t>(hr)));
}

Expected<void> check(HRESULT hr, std::string_view what) {
  if (SUCCEEDED(hr)) return {};
  return fail(comError(hr).wrap(std::string(what)));
}

// Shows `dialog` (no owner: the page's window is another program's) and
// reads the chosen item's file system path; empty when cancelled.
Expected<std::string> showAndRead(IFileDialog* dialog, std::string_view what) {
  const HRESULT shown = dialog->Show(nullptr);
  if (shown == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return std::string();
  KS_TRY(check(shown, what));
  Ref<IShellItem> item;
  KS_TRY(check(dialog->GetResult(item.put()), what));
  PWSTR path = nullptr;
  KS_TRY(check(item->GetDisplayName(SIGDN_FILESYSPATH, &path), what));
  std::string out = fs::narrow(path);
  ::CoTaskMemFree(path);
  return out;
}

Expected<void> comReady(const ComScope& com, std::string_view what) {
  if (com.result() == RPC_E_CHANGED_MODE) return fail(std::string(what) + ": this thread cannot show dialogs");
  return check(com.result(), what);
}

// Adds `extra` to the dialog's options and sets its title and the one file
// type it offers (none when `pattern` is empty).
Expected<void> prepare(IFileDialog* dialog, FILEOPENDIALOGOPTIONS extra, std::string_view title,
                       const std::wstring& typeName, const std::wstring& pattern, std::string_view what) {
  FILEOPENDIALOGOPTIONS options = 0;
  KS_TRY(check(dialog->GetOptions(&options), what));
  KS_TRY(check(dialog->SetOptions(options | extra), what));
  const std::wstring t = fs::widen(title);
  if (!t.empty()) dialog->SetTitle(t.c_str());
  if (!pattern.empty()) {
    const COMDLG_FILTERSPEC filter{typeName.c_str(), pattern.c_str()};
    KS_TRY(check(dialog->SetFileTypes(1, &filter), what));
  }
  return {};
}

}  // namespace

Expected<std::string> chooseFolderDialog(std::string_view title) {
  constexpr std::string_view what = "cannot show the folder dialog";
  ComScope com;
  KS_TRY(comReady(com, what));
  Ref<IFileOpenDialog> dialog;
  KS_TRY(check(::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                                  dialog.putVoid()),
               what));
  KS_TRY(prepare(dialog.operator->(), FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST, title, {}, {}, what));
  return showAndRead(dialog.operator->(), what);
}

Expected<std::string> saveFileDialog(std::string_view defaultName, std::string_view title,
                                     std::string_view filterName, std::string_view filterPattern) {
  constexpr std::string_view what = "cannot show the save dialog";
  ComScope com;
  KS_TRY(comReady(com, what));
  Ref<IFileSaveDialog> dialog;
  KS_TRY(check(::CoCreateInstance(CLSID_FileSaveDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileSaveDialog,
                                  dialog.putVoid()),
               what));
  const std::wstring name = fs::widen(defaultName), pattern = fs::widen(filterPattern);
  KS_TRY(prepare(dialog.operator->(), FOS_OVERWRITEPROMPT | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST, title,
                 fs::widen(filterName), pattern, what));
  // "*.csv": the extension added when the user types a name without one.
  if (const size_t dot = pattern.rfind(L'.'); dot != std::wstring::npos && dot + 1 < pattern.size() &&
                                              pattern.find_first_of(L"*?;", dot) == std::wstring::npos)
    dialog->SetDefaultExtension(pattern.c_str() + dot + 1);
  if (!name.empty()) dialog->SetFileName(name.c_str());
  return showAndRead(dialog.operator->(), what);
}

Expected<std::string> openFileDialog(std::string_view title, std::string_view filterName,
                                     std::string_view filterPattern) {
  constexpr std::string_view what = "cannot show the open dialog";
  ComScope com;
  KS_TRY(comReady(com, what));
  Ref<IFileOpenDialog> dialog;
  KS_TRY(check(::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                                  dialog.putVoid()),
               what));
  KS_TRY(prepare(dialog.operator->(), FOS_FORCEFILESYSTEM | FOS_FILEMUSTEXIST | FOS_PATHMUSTEXIST, title,
                 fs::widen(filterName), fs::widen(filterPattern), what));
  return showAndRead(dialog.operator->(), what);
}

}  // namespace ks
