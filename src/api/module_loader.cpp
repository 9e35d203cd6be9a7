/*
 * Finds shared modules by name in a fixed list of folders, opens them with dlopen and keeps the
 * handle in a ModuleLoader record that the other calls share. The order of use is load, look up
 * entries, unload, then clear. The configuration module has its own pair of calls, which keep a
 * heap-allocated loader and its entry pointer in two slots of the caller.
 */
#include "api/module_loader.h"

#include "reencode/picture/reencode_context.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace tvh::api {
namespace {

constexpr char kModulesFolder[] = "tarvenholme-modules";

// Empty when the path has no slash or its only slash is the leading one, so "/a.so" gives no
// folder while "/opt/x/a.so" gives "/opt/x".
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return std::string();
  return path.substr(0, slash);
}

// Asks dladdr which file holds a function of this library. realpath then follows symbolic links,
// so modules are sought beside the real file and not beside a link to it.
std::string LibraryFolder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&ModuleSearchFolders), &info) == 0 || info.dli_fname == nullptr) {
    return std::string();
  }
  char resolved[4096];
  if (realpath(info.dli_fname, resolved) == nullptr) return std::string();
  return FolderOf(resolved);
}

std::string ProgramFolder() {
  char path[4096];
  // readlink writes no terminator, so one byte of the buffer is held back for it.
  const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (length <= 0) return std::string();
  path[length] = '\0';
  return FolderOf(path);
}

bool IsAbsolute(const std::string& folder) {
  return !folder.empty() && folder[0] == '/';
}

}  // namespace

std::vector<std::string> ModuleSearchFolders() {
  std::vector<std::string> folders;
  const std::string library = LibraryFolder();
  if (IsAbsolute(library)) {
    folders.push_back(library + "/" + kModulesFolder);
    folders.push_back(library);
  }
  const std::string program = ProgramFolder();
  if (IsAbsolute(program)) folders.push_back(program + "/" + kModulesFolder);
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/')
    folders.push_back(std::string(home) + "/.local/lib/" + kModulesFolder);
  folders.push_back(std::string("/usr/local/lib/") + kModulesFolder);
  return folders;
}

int ModuleLoaderInit(ModuleLoader* loader) {
  ModuleLoaderClear(loader);
  return 1;
}

// Forgets the handle without closing it, so a loaded module must go through ModuleLoaderUnload
// first.
void ModuleLoaderClear(ModuleLoader* loader) {
  if (loader == nullptr) return;
  loader->module = nullptr;
  loader->loaded = 0;
  std::memset(loader->fileName, 0, sizeof(loader->fileName));
  loader->error = 0;
  std::memset(loader->errorText, 0, sizeof(loader->errorText));
}

int ModuleLoaderLoadFrom(ModuleLoader* loader, const char* name, const char* suffix,
                         const std::vector<std::string>& folders) {
  if (loader == nullptr) return 0;
  ModuleLoaderClear(loader);
  // A slash in the name could lead out of the listed folders, so such a name is refused.
  if (name == nullptr || name[0] == '\0' || std::strchr(name, '/') != nullptr) return 0;
  std::string fileName = name;
  if (suffix != nullptr && suffix[0] != '\0') fileName += std::string(".") + suffix;
  fileName += ".so";
  // The name must fit with its terminator: at most 1023 characters for the 1024-byte field.
  if (fileName.size() >= sizeof(loader->fileName)) return 0;
  for (const std::string& folder : folders) {
    if (!IsAbsolute(folder)) continue;
    const std::string path = folder + "/" + fileName;
    // RTLD_NOW makes a module with unresolved symbols fail here, so the search goes on to the next
    // folder instead of failing at a later call.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) continue;
    loader->module = module;
    loader->loaded = 1;
    std::memcpy(loader->fileName, fileName.c_str(), fileName.size() + 1);
    return 1;
  }
  return 0;
}

int ModuleLoaderLoad(ModuleLoader* loader, const char* name, const char* suffix) {
  return ModuleLoaderLoadFrom(loader, name, suffix, ModuleSearchFolders());
}

// The lambdas capture nothing; the loader reaches them through the user pointer.
void FillDecoderModuleHooks(ModuleLoader* loader, DecoderModuleHooks* hooks) {
  hooks->user = loader;
  hooks->load = [](void* user, const char* name) {
    return ModuleLoaderLoad(static_cast<ModuleLoader*>(user), name, nullptr);
  };
  hooks->getProc = [](void* user, const char* symbol) {
    return ModuleLoaderGetProc(static_cast<ModuleLoader*>(user), symbol);
  };
  hooks->unload = [](void* user) {
    auto* loader = static_cast<ModuleLoader*>(user);
    ModuleLoaderUnload(loader);
    ModuleLoaderClear(loader);
  };
}

void* ModuleLoaderGetProc(ModuleLoader* loader, const char* entry) {
  if (loader == nullptr) return nullptr;
  void* address = (loader->module != nullptr && entry != nullptr) ? dlsym(loader->module, entry) : nullptr;
  if (address == nullptr) {
    loader->error = -1;
    loader->errorText[0] = '\0';
  }
  return address;
}

// Returns 1 in every case. The file name and error fields stay until ModuleLoaderClear.
int ModuleLoaderUnload(ModuleLoader* loader) {
  if (loader == nullptr) return 1;
  if (loader->loaded != 0 && loader->module != nullptr) dlclose(loader->module);
  loader->module = nullptr;
  loader->loaded = 0;
  return 1;
}

int32_t ModuleLoaderGetError(const ModuleLoader* loader) {
  return loader != nullptr ? loader->error : 0;
}

const char* ModuleLoaderErrorText(const ModuleLoader* loader) {
  return loader != nullptr ? loader->errorText : "";
}

// The slot owns its loader, which is deleted here. The entry is nulled too, since it points into
// code that dlclose may unmap.
int UnloadConfigModule(ModuleLoader** moduleSlot, ConfigApiFunc* entrySlot) {
  if (moduleSlot == nullptr) return 1;
  if (*moduleSlot != nullptr) {
    ModuleLoaderUnload(*moduleSlot);
    ModuleLoaderClear(*moduleSlot);
    delete *moduleSlot;
  }
  *moduleSlot = nullptr;
  if (entrySlot != nullptr) *entrySlot = nullptr;
  return 0;
}

// The slots are filled only after both the load and the entry look-up succeed, so with valid slots
// a failure leaves both null.
int LoadConfigModule(ModuleLoader** moduleSlot, ConfigApiFunc* entrySlot) {
  if (moduleSlot == nullptr || entrySlot == nullptr) return 1;
  UnloadConfigModule(moduleSlot, entrySlot);
  auto* loader = new (std::nothrow) ModuleLoader;
  if (loader == nullptr) return 1;
  ModuleLoaderInit(loader);
  if (ModuleLoaderLoad(loader, kConfigModuleName, nullptr) == 0) {
    delete loader;
    return 1;
  }
  auto entry = reinterpret_cast<ConfigApiFunc>(ModuleLoaderGetProc(loader, "AVCConfigGetAPIExt"));
  if (entry == nullptr) {
    std::printf("failed to load avc config module.\n");
    ModuleLoaderUnload(loader);
    ModuleLoaderClear(loader);
    delete loader;
    return 1;
  }
  *moduleSlot = loader;
  *entrySlot = entry;
  return 0;
}

}  // namespace tvh::api
