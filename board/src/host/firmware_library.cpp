#include "tw/board/firmware_library.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "tw/board/read_file.h"

namespace tw::board {

namespace {

#if defined(__SANITIZE_ADDRESS__)
#define TW_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TW_ASAN 1
#endif
#endif

// The writable storage holds the redzones the address sanitizer puts
// between globals; a checked copy would report them.
#ifdef TW_ASAN
__attribute__((no_sanitize("address"))) void copyRaw(void* to, const void* from, std::size_t n) {
  auto* d = static_cast<volatile std::uint8_t*>(to);
  const auto* s = static_cast<const volatile std::uint8_t*>(from);
  for (std::size_t i = 0; i < n; ++i) {
    d[i] = s[i];
  }
}
#else
void copyRaw(void* to, const void* from, std::size_t n) { std::memcpy(to, from, n); }
#endif

// The loader gives the library's segments as integer addresses.
std::uint8_t* at(std::uintptr_t address) {
  return reinterpret_cast<std::uint8_t*>(address);  // NOLINT(performance-no-int-to-ptr)
}

// A larger library than this is not the firmware.
constexpr std::size_t kLibraryLimit = 64 * kMiB;

void* openFile(const std::string& path) {
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) {
    throw std::runtime_error(std::string("cannot load firmware library: ") + dlerror());
  }
  return h;
}

// The loader hands back the copy already loaded for a path, so a second
// copy is loaded from an anonymous file of its own.
void* openCopy(const std::string& path) {
  std::vector<std::uint8_t> bytes;
  try {
    bytes = readFile(path, kLibraryLimit);
  } catch (const FileError& e) {
    throw std::runtime_error("cannot read firmware library " + path + ": " + e.what());
  }
  const int fd = memfd_create("tarnwick-firmware", MFD_CLOEXEC);
  if (fd < 0) {
    throw std::runtime_error("cannot stage firmware library " + path);
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) {
      close(fd);
      throw std::runtime_error("cannot stage firmware library " + path);
    }
    done += static_cast<std::size_t>(n);
  }
  // The descriptor stays open for good: the loader knows a library by its
  // path, and a later copy given this descriptor's number would be taken
  // for this one.
  try {
    return openFile("/proc/self/fd/" + std::to_string(fd));
  } catch (...) {
    close(fd);
    throw;
  }
}

struct Segments {
  std::uintptr_t base;
  std::vector<std::pair<std::uintptr_t, std::uintptr_t>> writable;
  std::pair<std::uintptr_t, std::uintptr_t> relro{0, 0};
  bool found = false;
};

int collect(dl_phdr_info* info, std::size_t /*size*/, void* data) {
  auto* seg = static_cast<Segments*>(data);
  if (info->dlpi_addr != seg->base) {
    return 0;
  }
  seg->found = true;
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    const std::uintptr_t start = info->dlpi_addr + ph.p_vaddr;
    if (ph.p_type == PT_LOAD && (ph.p_flags & PF_W) != 0) {
      seg->writable.emplace_back(start, start + ph.p_memsz);
    } else if (ph.p_type == PT_GNU_RELRO) {
      seg->relro = {start, start + ph.p_memsz};
    }
  }
  return 1;
}

}  // namespace

// Every copy loaded in this process, the idle ones by path. Never torn
// down: the copies stay loaded until the process ends.
class LibraryPool {
 public:
  static LibraryPool& get() {
    static auto* pool = new LibraryPool;
    return *pool;
  }

  FirmwareLibrary::Lease acquire(const std::string& path) {
    FirmwareLibrary* idle = takeIdle(path);
    if (idle != nullptr) {
      idle->restore();  // the copy is this caller's alone now
      return FirmwareLibrary::Lease(idle);
    }
    // One load at a time (the loader takes its own lock anyway), so that no
    // two threads both find the file not loaded yet and share its copy.
    // Restores go on meanwhile under the other lock.
    void* handle = nullptr;
    {
      const std::lock_guard lock(loadMutex_);
      if (void* loaded = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD); loaded != nullptr) {
        dlclose(loaded);
        handle = openCopy(path);
      } else {
        handle = openFile(path);
      }
    }
    auto* lib = new FirmwareLibrary(path, handle);
    try {
      lib->snapshot();
    } catch (...) {
      delete lib;
      throw;
    }
    return FirmwareLibrary::Lease(lib);
  }

  FirmwareLibrary* takeIdle(const std::string& path) {
    const std::lock_guard lock(mutex_);
    auto& idle = idle_[path];
    if (idle.empty()) {
      return nullptr;
    }
    FirmwareLibrary* lib = idle.back();
    idle.pop_back();
    return lib;
  }

  void release(FirmwareLibrary* lib) {
    lib->flushCoverage();
    const std::lock_guard lock(mutex_);
    idle_[lib->path()].push_back(lib);
  }

 private:
  std::mutex mutex_;  // guards idle_
  std::mutex loadMutex_;
  std::map<std::string, std::vector<FirmwareLibrary*>> idle_;
};

FirmwareLibrary::Lease FirmwareLibrary::acquire(const std::string& path) {
  return LibraryPool::get().acquire(path);
}

void FirmwareLibrary::Deleter::operator()(FirmwareLibrary* lib) const { LibraryPool::get().release(lib); }

FirmwareLibrary::FirmwareLibrary(std::string path, void* handle) : path_(std::move(path)), handle_(handle) {}

FirmwareLibrary::~FirmwareLibrary() { dlclose(handle_); }

void* FirmwareLibrary::find(const char* name) const { return dlsym(handle_, name); }

bool FirmwareLibrary::hasCoverage() const { return flush_ != nullptr; }

// gcov merges a copy's counters into its files, locked against other
// processes but not against this one's threads.
void FirmwareLibrary::flushCoverage() const {
  if (flush_ != nullptr) {
    static std::mutex mutex;
    const std::lock_guard lock(mutex);
    flush_();
  }
}

void FirmwareLibrary::snapshot() {
  // The counters are in the storage the snapshot restores: a build with them
  // says how to write them out first.
  flush_ = reinterpret_cast<void (*)()>(find("tw_host_coverage_flush"));
  link_map* map = nullptr;
  if (dlinfo(handle_, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) {
    throw std::runtime_error("cannot locate the firmware library's storage: " + path_);
  }
  Segments seg{map->l_addr, {}};
  dl_iterate_phdr(&collect, &seg);
  if (!seg.found) {
    throw std::runtime_error("cannot locate the firmware library's storage: " + path_);
  }
  // What is read-only after relocation never changes.
  const auto keep = [this](std::uintptr_t from, std::uintptr_t to) {
    if (to > from) {
      Range r{from, std::vector<std::uint8_t>(to - from)};
      copyRaw(r.bytes.data(), at(from), r.bytes.size());
      writable_.push_back(std::move(r));
    }
  };
  for (const auto& [from, to] : seg.writable) {
    const auto [rFrom, rTo] = seg.relro;
    keep(from, std::min(to, std::max(from, rFrom)));
    keep(std::max(from, std::min(to, rTo)), to);
  }
}

void FirmwareLibrary::restore() const {
  for (const Range& r : writable_) {
    copyRaw(at(r.start), r.bytes.data(), r.bytes.size());
  }
}

}  // namespace tw::board
