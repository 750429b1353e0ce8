#include "voice/library_imports.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>

namespace tarvelo::voice {

namespace {

struct Request {
  std::string_view library;
  std::string_view symbol;
  void* replacement;
  void* original;  // where the dynamic linker bound the symbol for everyone
  int changed = 0;
};

// One loaded library's symbol table, and the part of it the dynamic linker made read-only once
// it had filled the slots.
struct LoadedLibrary {
  ElfW(Addr) base = 0;
  const ElfW(Sym) * symbols = nullptr;
  const char* names = nullptr;
  ElfW(Addr) readOnlyStart = 0;
  ElfW(Addr) readOnlyEnd = 0;
};

std::string_view fileName(const char* path) {
  const std::string_view name = path != nullptr ? path : "";
  return name.substr(name.rfind('/') + 1);
}

ElfW(Addr) pageSize() {
  return static_cast<ElfW(Addr)>(sysconf(_SC_PAGESIZE));
}

// The dynamic linker turns the dynamic section's addresses into loaded ones on most
// architectures, and leaves them relative to the library's base on others.
ElfW(Addr) loaded(const LoadedLibrary& library, ElfW(Addr) address) {
  return address < library.base ? library.base + address : address;
}

bool store(const LoadedLibrary& library, void** slot, void* value) {
  const auto address = reinterpret_cast<ElfW(Addr)>(slot);
  const bool readOnly = address >= library.readOnlyStart && address < library.readOnlyEnd;
  void* page = reinterpret_cast<void*>(address & ~(pageSize() - 1));
  if (readOnly && mprotect(page, pageSize(), PROT_READ | PROT_WRITE) != 0) return false;
  // Other threads may be reading the slot: it changes in one store.
  std::atomic_ref<void*>(*slot).store(value);
  if (readOnly) mprotect(page, pageSize(), PROT_READ);
  return true;
}

std::size_t symbolIndex(ElfW(Addr) info) {
#if __ELF_NATIVE_CLASS == 64
  return ELF64_R_SYM(info);
#else
  return ELF32_R_SYM(info);
#endif
}

// `procedureLinkage`: the table of the library's calls, whose slots a lazily bound library
// fills only at the first call; any other slot must hold the bound address to be changed.
template <typename Relocation>
void redirect(const LoadedLibrary& library, ElfW(Addr) table, std::size_t bytes,
              bool procedureLinkage, Request& request) {
  const auto* relocations = reinterpret_cast<const Relocation*>(table);
  for (std::size_t i = 0; i < bytes / sizeof(Relocation); ++i) {
    const std::size_t index = symbolIndex(relocations[i].r_info);
    if (index == 0 || request.symbol != library.names + library.symbols[index].st_name) continue;
    auto** slot = reinterpret_cast<void**>(library.base + relocations[i].r_offset);
    if (*slot == request.replacement || (!procedureLinkage && *slot != request.original)) continue;
    if (store(library, slot, request.replacement)) ++request.changed;
  }
}

int visit(dl_phdr_info* info, std::size_t, void* data) {
  Request& request = *static_cast<Request*>(data);
  if (fileName(info->dlpi_name) != request.library) return 0;

  LoadedLibrary library{.base = info->dlpi_addr};
  const ElfW(Dyn)* dynamic = nullptr;
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    const ElfW(Addr) start = library.base + segment.p_vaddr;
    if (segment.p_type == PT_DYNAMIC) dynamic = reinterpret_cast<const ElfW(Dyn)*>(start);
    if (segment.p_type == PT_GNU_RELRO) {
      // Whole pages only: the dynamic linker leaves a last partial page writable.
      library.readOnlyStart = start & ~(pageSize() - 1);
      library.readOnlyEnd = (start + segment.p_memsz) & ~(pageSize() - 1);
    }
  }
  if (dynamic == nullptr) return 1;

  ElfW(Addr) rela = 0, rel = 0, calls = 0;
  std::size_t relaBytes = 0, relBytes = 0, callBytes = 0;
  ElfW(Xword) callsKind = DT_RELA;
  for (const ElfW(Dyn)* entry = dynamic; entry->d_tag != DT_NULL; ++entry) {
    switch (entry->d_tag) {
      case DT_SYMTAB:
        library.symbols = reinterpret_cast<const ElfW(Sym)*>(loaded(library, entry->d_un.d_ptr));
        break;
      case DT_STRTAB:
        library.names = reinterpret_cast<const char*>(loaded(library, entry->d_un.d_ptr));
        break;
      case DT_RELA:
        rela = loaded(library, entry->d_un.d_ptr);
        break;
      case DT_RELASZ:
        relaBytes = entry->d_un.d_val;
        break;
      case DT_REL:
        rel = loaded(library, entry->d_un.d_ptr);
        break;
      case DT_RELSZ:
        relBytes = entry->d_un.d_val;
        break;
      case DT_JMPREL:
        calls = loaded(library, entry->d_un.d_ptr);
        break;
      case DT_PLTRELSZ:
        callBytes = entry->d_un.d_val;
        break;
      case DT_PLTREL:
        callsKind = entry->d_un.d_val;
        break;
    }
  }
  if (library.symbols == nullptr || library.names == nullptr) return 1;
  if (rela != 0) redirect<ElfW(Rela)>(library, rela, relaBytes, false, request);
  if (rel != 0) redirect<ElfW(Rel)>(library, rel, relBytes, false, request);
  if (calls != 0 && callsKind == DT_RELA)
    redirect<ElfW(Rela)>(library, calls, callBytes, true, request);
  if (calls != 0 && callsKind == DT_REL)
    redirect<ElfW(Rel)>(library, calls, callBytes, true, request);
  return 1;
}

}  // namespace

int redirectImport(std::string_view library, std::string_view symbol, void* replacement) {
  const std::string name(symbol);
  Request request{library, symbol, replacement, dlsym(RTLD_DEFAULT, name.c_str())};
  if (request.original == nullptr) return 0;
  // Two threads must not open and close the same page's protection under each other.
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  dl_iterate_phdr(visit, &request);
  return request.changed;
}

}  // namespace tarvelo::voice
