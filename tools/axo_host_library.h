// Host-side loading of libaxotech.so: dlopen with RTLD_NOW and the three
// exports resolved by name. Only the public header is used, as any host
// would.
#pragma once

#include <dlfcn.h>

#include <string>

#include "axotech/axodsp.h"

namespace axohost {

class DspLibrary {
 public:
  using EnumFn = void (*)(AXOTechEnumCallback, void*);
  using CreateFn = bool (*)(const char*, IAXODSP**);
  using DestroyFn = void (*)(IAXODSP*);

  explicit DspLibrary(const std::string& path) {
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
      const char* e = dlerror();
      error_ = e != nullptr ? e : "dlopen failed";
      return;
    }
    enumerate = reinterpret_cast<EnumFn>(dlsym(handle_, "AXOTechEnumProcesses"));
    create = reinterpret_cast<CreateFn>(dlsym(handle_, "AXOTechCreateProcess"));
    destroy = reinterpret_cast<DestroyFn>(dlsym(handle_, "AXOTechDestroyProcess"));
    if (enumerate == nullptr || create == nullptr || destroy == nullptr) error_ = "missing export in " + path;
  }
  ~DspLibrary() {
    if (handle_ != nullptr) dlclose(handle_);
  }
  DspLibrary(const DspLibrary&) = delete;
  DspLibrary& operator=(const DspLibrary&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  EnumFn enumerate = nullptr;
  CreateFn create = nullptr;
  DestroyFn destroy = nullptr;

 private:
  void* handle_ = nullptr;
  std::string error_;
};

// A created technology object, destroyed through the library's export.
class Tech {
 public:
  Tech(const DspLibrary& lib, const char* id) : lib_(lib) {
    if (!lib.create(id, &obj_)) obj_ = nullptr;
  }
  ~Tech() {
    if (obj_ != nullptr) lib_.destroy(obj_);
  }
  Tech(const Tech&) = delete;
  Tech& operator=(const Tech&) = delete;

  IAXODSP* get() const { return obj_; }
  IAXODSP* operator->() const { return obj_; }
  explicit operator bool() const { return obj_ != nullptr; }

  // The host record of a parameter, or null.
  const AXODSPParamInfo* info(const char* id) const {
    const AXODSPParamInfo* list = nullptr;
    const int32_t n = obj_->GetParameterList(&list);
    for (int32_t i = 0; i < n; ++i)
      if (std::string(list[i].identifier) == id) return &list[i];
    return nullptr;
  }

 private:
  const DspLibrary& lib_;
  IAXODSP* obj_ = nullptr;
};

}  // namespace axohost
