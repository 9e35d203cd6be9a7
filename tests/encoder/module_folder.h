// The decoder module built beside the tests, as loader hooks of the compressed-input path.
#pragma once

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <string>

namespace tvh {

// The decoder module built beside the tests: bin/ holds the tests, lib/ the modules.
struct ModuleFolder {
  void* handle = nullptr;
  static int Load(void* user, const char* name) {
    char exe[PATH_MAX] = {};
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    if (n <= 0) return 0;
    std::string dir(exe, static_cast<size_t>(n));
    dir = dir.substr(0, dir.rfind('/'));
    auto* m = static_cast<ModuleFolder*>(user);
    m->handle = dlopen((dir + "/../lib/" + name + ".so").c_str(), RTLD_NOW | RTLD_LOCAL);
    return m->handle ? 1 : 0;
  }
  static void* GetProc(void* user, const char* symbol) {
    return dlsym(static_cast<ModuleFolder*>(user)->handle, symbol);
  }
  static void Unload(void* user) {
    auto* m = static_cast<ModuleFolder*>(user);
    if (m->handle) dlclose(m->handle);
    m->handle = nullptr;
  }
};

}  // namespace tvh
