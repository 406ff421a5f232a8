// The counting window of CountingAllocator, with each counted allocation's
// stack recorded, and the stacks read back when the window closes.

#include "AllocationProbe.h"

#include "CountingAllocator.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <execinfo.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace
{
constexpr int maxRecordedEvents = 16;  // stacks kept per window; the rest are only counted
constexpr int maxFrames = 32;
constexpr int callersShown = 3;  // frames named past the asking frame

// Frames of a recorded stack that belong to the probe and the counting
// allocator: the recorder, and the allocator's frames above the asking code.
constexpr int probeFrames = 1 + CountingAllocator::framesBetweenObserverAndCaller;

struct RecordedStack
{
    void* frames[maxFrames];
    int depth;
};

thread_local int recordedCount = 0;
thread_local RecordedStack recorded[maxRecordedEvents];

// The counting allocator's observer. The unwinder may allocate; the counting
// allocator does not count what an observer allocates.
__attribute__ ((noinline)) void recordStack() noexcept
{
    if (recordedCount < maxRecordedEvents)
    {
        auto& stack = recorded[recordedCount++];
        stack.depth = backtrace (stack.frames, maxFrames);
    }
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

namespace AllocationProbe
{
void initialise()
{
    void* frames[maxFrames];
    backtrace (frames, maxFrames);
}

void begin() noexcept
{
    recordedCount = 0;
    CountingAllocator::begin (recordStack);
}

Report end (const juce::String& bundleMarker)
{
    Report report;
    report.total = (int) CountingAllocator::end();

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
