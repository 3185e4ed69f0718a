#pragma once
// Loading of run-time modules (the TWAIN source manager) and the system folder
// in which the source manager is looked for.
#include <string>

using HMODULE = struct ModuleHandle*;

// File name of the source-manager module in the system folder.
inline constexpr const char* kDsmModuleFileName = "TWAIN_32.so";
// Environment variable that names the system folder; without it the system
// folder is the folder of the running executable.
inline constexpr const char* kSystemFolderVariable = "MERVANE_SYSTEM_DIR";

// The module, or null when it cannot be loaded.
HMODULE LoadLibrary(const std::string& path);
// The exported symbol, or null.
void* GetProcAddress(HMODULE module, const char* name);
void FreeLibrary(HMODULE module);
// The system folder without a trailing delimiter; false when it cannot be had.
bool GetWindowsDirectory(std::string& folder);
