/*
 * Owns one dlopen handle; moves hand it over and null the source, so only one object closes it.
 */
#include "utility/vendor/loaded_library.h"

#include <dlfcn.h>
#include <utility>

LoadedLibrary::LoadedLibrary(const std::string& path) {
    handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* why = ::dlerror();
        // dlerror may give null; the fallback names the path.
        error_ = why ? why : "cannot load " + path;
    }
}

LoadedLibrary::~LoadedLibrary() { close(); }

LoadedLibrary::LoadedLibrary(LoadedLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), error_(std::move(other.error_)) {}

LoadedLibrary& LoadedLibrary::operator=(LoadedLibrary&& other) noexcept {
    if (this != &other) {
        // Closes the current handle first so it is not leaked; the self-check keeps it from
        // closing its own.
        close();
        handle_ = std::exchange(other.handle_, nullptr);
        error_ = std::move(other.error_);
    }
    return *this;
}

void* LoadedLibrary::symbol(const char* name) const { return handle_ ? ::dlsym(handle_, name) : nullptr; }

void LoadedLibrary::close() {
    if (handle_) ::dlclose(handle_);
    handle_ = nullptr;
}
