// The replaced global allocation functions of the host executable, and the
// counting window around them. Every replacement forwards to the C library's
// own allocator, so memory from either side may be freed by the other.

#include "AllocationProbe.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <execinfo.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <vector>

extern "C" void* __libc_malloc (size_t);
extern "C" void* __libc_calloc (size_t, size_t);
extern "C" void* __libc_realloc (void*, size_t);
extern "C" void* __libc_memalign (size_t, size_t);
extern "C" void* __libc_valloc (size_t);
extern "C" void __libc_free (void*);

namespace
{
constexpr int maxRecordedEvents = 16;  // stacks kept per window; the rest are only counted
constexpr int maxFrames = 32;
constexpr int callersShown = 3;  // frames named past the asking frame

// Frames of a recorded stack that belong to the probe itself: the recorder
// and the replaced allocation function that called it.
constexpr int probeFrames = 2;

struct RecordedStack
{
    void* frames[maxFrames];
    int depth;
};

thread_local bool counting = false;
thread_local bool recording = false;  // the unwinder may allocate; those are not counted
thread_local int allocationCount = 0;
thread_local int recordedCount = 0;
thread_local RecordedStack recorded[maxRecordedEvents];

// Must stay a real call from each replacement: the stack walk skips exactly
// this frame and the replacement's.
__attribute__ ((noinline)) void noteAllocation() noexcept
{
    if (! counting || recording)
        return;

    recording = true;
    ++allocationCount;
    if (recordedCount < maxRecordedEvents)
    {
        auto& stack = recorded[recordedCount++];
        stack.depth = backtrace (stack.frames, maxFrames);
    }
    recording = false;
}

void* allocateOrThrow (size_t size)
{
    if (void* p = __libc_malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAlignedOrThrow (size_t size, std::align_val_t alignment)
{
    if (void* p = __libc_memalign ((size_t) alignment, size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

// The function symbols of a module file (its .symtab: the plug-in hides
// its symbols from the dynamic table), read once per file.
struct SymbolTable
{
    struct Symbol
    {
        uint64_t start, size;
        juce::String name;
    };
    std::vector<Symbol> symbols;  // sorted by start

    explicit SymbolTable (const juce::File& file)
    {
        juce::MemoryBlock data;
        if (! file.loadFileAsData (data) || data.getSize() < sizeof (Elf64_Ehdr))
            return;
        const auto* bytes = static_cast<const char*> (data.getData());
        const auto* header = reinterpret_cast<const Elf64_Ehdr*> (bytes);
        if (std::memcmp (header->e_ident, ELFMAG, SELFMAG) != 0 || header->e_ident[EI_CLASS] != ELFCLASS64
            || header->e_shoff + (uint64_t) header->e_shnum * sizeof (Elf64_Shdr) > data.getSize())
            return;
        const auto* sections = reinterpret_cast<const Elf64_Shdr*> (bytes + header->e_shoff);
        for (int i = 0; i < header->e_shnum; ++i)
        {
            const auto& table = sections[i];
            if (table.sh_type != SHT_SYMTAB || table.sh_link >= header->e_shnum)
                continue;
            const auto& strings = sections[table.sh_link];
            if (table.sh_offset + table.sh_size > data.getSize()
                || strings.sh_offset + strings.sh_size > data.getSize())
                continue;
            const auto* entries = reinterpret_cast<const Elf64_Sym*> (bytes + table.sh_offset);
            for (size_t k = 0; k < table.sh_size / sizeof (Elf64_Sym); ++k)
            {
                const auto& symbol = entries[k];
                if (ELF64_ST_TYPE (symbol.st_info) != STT_FUNC || symbol.st_value == 0
                    || symbol.st_name >= strings.sh_size)
                    continue;
                const char* mangled = bytes + strings.sh_offset + symbol.st_name;
                int status = 0;
                char* demangled = abi::__cxa_demangle (mangled, nullptr, nullptr, &status);
                symbols.push_back (
                    { symbol.st_value, symbol.st_size,
                      juce::String::fromUTF8 (status == 0 && demangled != nullptr ? demangled : mangled) });
                std::free (demangled);
            }
        }
        std::sort (symbols.begin(), symbols.end(), [] (const Symbol& a, const Symbol& b) { return a.start < b.start; });
    }

    juce::String nameAt (uint64_t offset) const
    {
        auto it = std::upper_bound (symbols.begin(), symbols.end(), offset,
                                    [] (uint64_t value, const Symbol& symbol) { return value < symbol.start; });
        if (it == symbols.begin())
            return {};
        --it;
        return offset < it->start + std::max<uint64_t> (it->size, 1) ? it->name : juce::String();
    }
};

// "VI-1.so+0x1234 (function)" for a frame; function names come from the
// module's symbol table, cached per file and per address.
juce::String describeFrame (const Dl_info& info, void* address)
{
    static std::map<void*, juce::String> described;
    static std::map<juce::String, std::unique_ptr<SymbolTable>> tables;

    if (auto known = described.find (address); known != described.end())
        return known->second;

    const juce::String path (info.dli_fname);
    auto& table = tables[path];
    if (table == nullptr)
        table = std::make_unique<SymbolTable> (juce::File::getCurrentWorkingDirectory().getChildFile (path));

    const auto offset = (uint64_t) ((char*) address - (char*) info.dli_fbase);
    auto name = table->nameAt (offset);
    if (name.isEmpty() && info.dli_sname != nullptr)
        name = info.dli_sname;

    auto text = juce::File (path).getFileName() + "+0x" + juce::String::toHexString ((juce::int64) offset);
    if (name.isNotEmpty())
        text << " (" << (name.length() > 160 ? name.substring (0, 160) + "..." : name) << ")";
    described[address] = text;
    return text;
}
}  // namespace

extern "C"
{
    void* malloc (size_t size)
    {
        noteAllocation();
        return __libc_malloc (size);
    }
    void* calloc (size_t n, size_t size)
    {
        noteAllocation();
        return __libc_calloc (n, size);
    }
    void* realloc (void* p, size_t size)
    {
        noteAllocation();
        return __libc_realloc (p, size);
    }
    void free (void* p)
    {
        __libc_free (p);
    }
    int posix_memalign (void** out, size_t alignment, size_t size)
    {
        noteAllocation();
        *out = __libc_memalign (alignment, size);
        return *out != nullptr ? 0 : ENOMEM;
    }
    void* aligned_alloc (size_t alignment, size_t size)
    {
        noteAllocation();
        return __libc_memalign (alignment, size);
    }
    void* memalign (size_t alignment, size_t size)
    {
        noteAllocation();
        return __libc_memalign (alignment, size);
    }
    void* valloc (size_t size)
    {
        noteAllocation();
        return __libc_valloc (size);
    }
}

void* operator new (size_t size)
{
    noteAllocation();
    return allocateOrThrow (size);
}
void* operator new[] (size_t size)
{
    noteAllocation();
    return allocateOrThrow (size);
}
void* operator new (size_t size, const std::nothrow_t&) noexcept
{
    noteAllocation();
    return __libc_malloc (size == 0 ? 1 : size);
}
void* operator new[] (size_t size, const std::nothrow_t&) noexcept
{
    noteAllocation();
    return __libc_malloc (size == 0 ? 1 : size);
}
void* operator new (size_t size, std::align_val_t alignment)
{
    noteAllocation();
    return allocateAlignedOrThrow (size, alignment);
}
void* operator new[] (size_t size, std::align_val_t alignment)
{
    noteAllocation();
    return allocateAlignedOrThrow (size, alignment);
}
void* operator new (size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    noteAllocation();
    return __libc_memalign ((size_t) alignment, size == 0 ? 1 : size);
}
void* operator new[] (size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    noteAllocation();
    return __libc_memalign ((size_t) alignment, size == 0 ? 1 : size);
}
void operator delete (void* p) noexcept
{
    __libc_free (p);
}
void operator delete[] (void* p) noexcept
{
    __libc_free (p);
}
void operator delete (void* p, size_t) noexcept
{
    __libc_free (p);
}
void operator delete[] (void* p, size_t) noexcept
{
    __libc_free (p);
}
void operator delete (void* p, std::align_val_t) noexcept
{
    __libc_free (p);
}
void operator delete[] (void* p, std::align_val_t) noexcept
{
    __libc_free (p);
}
void operator delete (void* p, size_t, std::align_val_t) noexcept
{
    __libc_free (p);
}
void operator delete[] (void* p, size_t, std::align_val_t) noexcept
{
    __libc_free (p);
}
void operator delete (void* p, const std::nothrow_t&) noexcept
{
    __libc_free (p);
}
void operator delete[] (void* p, const std::nothrow_t&) noexcept
{
    __libc_free (p);
}

namespace AllocationProbe
{
void initialise()
{
    void* frames[maxFrames];
    backtrace (frames, maxFrames);
}

void begin() noexcept
{
    allocationCount = 0;
    recordedCount = 0;
    counting = true;
}

Report end (const juce::String& bundleMarker)
{
    counting = false;
    Report report;
    report.total = allocationCount;

    Dl_info self {};
    dladdr ((void*) &initialise, &self);

    for (int e = 0; e < recordedCount; ++e)
    {
        const auto& stack = recorded[e];
        Allocation allocation;

        // The innermost frame outside the probe and the system libraries
        // (the C and C++ runtimes) is the code that asked for the memory.
        for (int f = probeFrames; f < stack.depth && allocation.side == Side::unknown; ++f)
        {
            void* address = (char*) stack.frames[f] - 1;  // inside the call, not after it
            Dl_info info {};
            if (dladdr (address, &info) == 0 || info.dli_fname == nullptr)
                continue;

            if (info.dli_fbase == self.dli_fbase)
                allocation.side = Side::host;
            else if (juce::String (info.dli_fname).contains (bundleMarker))
                allocation.side = Side::plugin;
            else
                continue;

            allocation.site = describeFrame (info, address);
            juce::StringArray chain;
            for (int g = probeFrames; g < std::min (stack.depth, f + callersShown); ++g)
            {
                Dl_info frameInfo {};
                void* frameAddress = (char*) stack.frames[g] - 1;
                if (dladdr (frameAddress, &frameInfo) != 0 && frameInfo.dli_fname != nullptr)
                    chain.add (describeFrame (frameInfo, frameAddress));
            }
            allocation.stack = chain.joinIntoString ("\n        <- ");
        }
        report.recorded.push_back (allocation);
    }
    return report;
}
}  // namespace AllocationProbe
