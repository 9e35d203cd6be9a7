// Loading of the companion modules by name. A module is searched for, in this order, in the modules folder
// beside the library, the library's own folder, the modules folder beside the host program, the user's
// module folder and the machine's; only absolute paths are tried, never the working directory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tvh {
struct DecoderModuleHooks;
}

namespace tvh::api {

struct ModuleLoader {
  void* module = nullptr;  // dlopen handle
  uint32_t loaded = 0;
  char fileName[1024] = {};
  int32_t error = 0;  // -1 after a failed entry lookup
  char errorText[256] = {};
};

int ModuleLoaderInit(ModuleLoader* loader);
void ModuleLoaderClear(ModuleLoader* loader);
// 1 when the module was found and loaded, else 0. The record is cleared first in any case.
int ModuleLoaderLoad(ModuleLoader* loader, const char* name, const char* suffix);
// The same over an explicit list of folders (absolute paths; others are skipped).
int ModuleLoaderLoadFrom(ModuleLoader* loader, const char* name, const char* suffix,
                         const std::vector<std::string>& folders);
void* ModuleLoaderGetProc(ModuleLoader* loader, const char* entry);
int ModuleLoaderUnload(ModuleLoader* loader);
int32_t ModuleLoaderGetError(const ModuleLoader* loader);
const char* ModuleLoaderErrorText(const ModuleLoader* loader);

// The five folders searched, in order (those that cannot be determined are left out).
std::vector<std::string> ModuleSearchFolders();

// The re-encode engine's way to its decoder module: loading by name, entry look-up and unloading over
// `loader`, which must outlive every use of the hooks.
void FillDecoderModuleHooks(ModuleLoader* loader, DecoderModuleHooks* hooks);

// The configuration module's entry: a function for an id, or null.
using ConfigApiFunc = void* (*)(uint32_t functionId);
// The parameter-set getter (function id 0x2010).
using ConfigParamSetFunc = int32_t (*)(const void* settings, uint8_t* buffer, uint32_t* size);
inline constexpr uint32_t kConfigParamSetId = 0x2010;
inline constexpr char kConfigModuleName[] = "tq_config_avc";

// Releases a module already in the slots and loads and binds the configuration module: 0, or 1 when it
// could not be found or has no entry.
int LoadConfigModule(ModuleLoader** moduleSlot, ConfigApiFunc* entrySlot);
// Unloads and releases the module of the slots and clears both: 1 for a null slot, else 0.
int UnloadConfigModule(ModuleLoader** moduleSlot, ConfigApiFunc* entrySlot);

}  // namespace tvh::api
