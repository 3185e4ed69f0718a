#include "platform/Module.h"

#include <dlfcn.h>

#include <cstdlib>

#include "platform/Files.h"

HMODULE LoadLibrary(const std::string& path) {
  // RTLD_LOCAL keeps the module's symbols to itself; the platform library it
  // links against is shared with the program through the normal dependency.
  return static_cast<HMODULE>(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL));
}

void* GetProcAddress(HMODULE module, const char* name) {
  if (module == nullptr || name == nullptr) return nullptr;
  return dlsym(module, name);
}

void FreeLibrary(HMODULE module) {
  if (module != nullptr) dlclose(module);
}

bool GetWindowsDirectory(std::string& folder) {
  const char* configured = std::getenv(kSystemFolderVariable);
  std::string result = configured != nullptr && *configured != '\0'
                           ? std::string(configured)
                           : ExtractFilePath(ProgramPath());
  while (result.size() > 1 && result.back() == PathDelim) result.pop_back();
  if (result.empty()) return false;
  folder = result;
  return true;
}
