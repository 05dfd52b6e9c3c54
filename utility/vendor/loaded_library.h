#pragma once
// A shared library opened with dlopen and closed when the object goes.

#include <string>

class LoadedLibrary {
public:
    LoadedLibrary() = default;
    // Opens `path` (RTLD_NOW | RTLD_LOCAL); loaded() tells whether it worked
    // and error() why not.
    explicit LoadedLibrary(const std::string& path);
    ~LoadedLibrary();
    LoadedLibrary(LoadedLibrary&& other) noexcept;
    LoadedLibrary& operator=(LoadedLibrary&& other) noexcept;
    LoadedLibrary(const LoadedLibrary&) = delete;
    LoadedLibrary& operator=(const LoadedLibrary&) = delete;

    bool loaded() const { return handle_ != nullptr; }
    const std::string& error() const { return error_; }

    // The exported function `name` as a pointer of type F, or null.
    template <class F>
    F function(const char* name) const {
        return reinterpret_cast<F>(symbol(name));
    }

private:
    void* symbol(const char* name) const;
    void close();

    void* handle_ = nullptr;
    std::string error_;
};
