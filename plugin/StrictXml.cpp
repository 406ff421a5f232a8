/*
 * Checks that a byte range is the restricted XML a saved state is written in, before the framework
 * parses it. The range may hold an optional declaration, whitespace and comments, then exactly one
 * root element, then only whitespace and comments to the end. Every element must close with its
 * own tag and stay within the nesting limit. Attribute names must not repeat, references must be
 * predefined or numeric, and no element may hold both text and child elements. Scanner moves a
 * single cursor forward through the text, and element recurses once per nesting level.
 */
#include "StrictXml.h"

#include <cstdint>
#include <cstring>
#include <string_view>

namespace vi1
{
namespace StrictXml
{
namespace
{
// The size of the stack array of attribute names seen in one element; any attribute beyond this
// count fails the element.
constexpr int mostAttributesPerElement = 64;  // ours have two (PARAM) or seven (the profile)
// Eight digits, at most 99999999 or 0xFFFFFFFF, always fit in uint32_t, so the value cannot wrap
// before the range check.
constexpr int longestCharacterReference = 8;  // digits of "&#1114111;" or "&#x10FFFF;"

class Scanner
{
public:
    Scanner (const char* t, size_t n, int deepest) noexcept : text (t), length (n), deepestNesting (deepest) {}

    bool document() noexcept
    {
        skipWhiteSpace();
        // The declaration's content is not checked, only that it is closed.
        if (startsWith ("<?xml") && ! skipPast ("?>"))
            return false;
        if (! miscellany())
            return false;
        if (! element (1))
            return false;
        // Any bytes left after the root element and its trailing comments fail the document.
        return miscellany() && pos == length;
    }

private:
    static bool isWhiteSpace (char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
    static bool isNameStart (char c) noexcept
    {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':';
    }
    static bool isNameChar (char c) noexcept
    {
        return isNameStart (c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
    }

    bool atEnd() const noexcept { return pos >= length; }
    char peek() const noexcept { return atEnd() ? '\0' : text[pos]; }

    bool startsWith (const char* s) const noexcept
    {
        const size_t n = std::strlen (s);
        // The remaining length is tested first, so memcmp never reads past the range.
        return length - pos >= n && std::memcmp (text + pos, s, n) == 0;
    }

    void skipWhiteSpace() noexcept
    {
        while (! atEnd() && isWhiteSpace (text[pos]))
            ++pos;
    }

    bool skipPast (const char* terminator) noexcept
    {
        const std::string_view rest (text + pos, length - pos);
        const auto found = rest.find (terminator);
        if (found == std::string_view::npos)
            return false;
        // The cursor lands just after the terminator: in "a-->b" at 0 the match is at 1, so pos
        // becomes 4, on 'b'.
        pos += found + std::strlen (terminator);
        return true;
    }

    // White space and comments.
    bool miscellany() noexcept
    {
        for (;;)
        {
            skipWhiteSpace();
            if (! startsWith ("<!--"))
                return true;
            pos += 4;
            if (! skipPast ("-->"))
                return false;
        }
    }

    bool name (std::string_view& out) noexcept
    {
        const size_t start = pos;
        if (atEnd() || ! isNameStart (text[pos]))
            return false;
        while (! atEnd() && isNameChar (text[pos]))
            ++pos;
        out = std::string_view (text + start, pos - start);
        return true;
    }

    // After '&': one of the predefined entities or a character reference.
    bool reference() noexcept
    {
        // Each entry includes its semicolon, so "&ampx" matches none of them.
        static constexpr const char* predefined[] = { "amp;", "lt;", "gt;", "quot;", "apos;" };
        for (const auto* entity : predefined)
        {
            if (startsWith (entity))
            {
                pos += std::strlen (entity);
                return true;
            }
        }

        if (peek() != '#')
            return false;
        ++pos;
        // Only a lowercase 'x' starts a hex reference: in "&#X41;" the 'X' is not a digit, so it
        // fails.
        const bool hex = peek() == 'x';
        if (hex)
            ++pos;

        uint32_t value = 0;
        int digits = 0;
        for (; ! atEnd() && text[pos] != ';'; ++pos)
        {
            const char c = text[pos];
            int digit = -1;
            if (c >= '0' && c <= '9')
                digit = c - '0';
            else if (hex && c >= 'a' && c <= 'f')
                digit = c - 'a' + 10;
            else if (hex && c >= 'A' && c <= 'F')
                digit = c - 'A' + 10;
            if (digit < 0 || ++digits > longestCharacterReference)
                return false;
            value = value * (hex ? 16u : 10u) + (uint32_t) digit;
        }
        // This rejects a reference with no digits ("&#;"), one cut off by the end, code point
        // zero, surrogates and anything above U+10FFFF.
        if (atEnd() || digits == 0 || value == 0 || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff))
            return false;
        ++pos;  // ';'
        return true;
    }

    // Characters up to `stop` (exclusive), with references checked; '<' is
    // never allowed. Returns whether any of them is not white space.
    bool characters (char stop, bool& meaningful) noexcept
    {
        meaningful = false;
        while (! atEnd() && text[pos] != stop)
        {
            const char c = text[pos];
            // In content, where stop is '<', the loop ends at '<' instead; inside an attribute
            // value any '<' fails.
            if (c == '<' && stop != '<')
                return false;
            if (c == '&')
            {
                ++pos;
                if (! reference())
                    return false;
                // A reference counts as text even when it encodes white space, e.g. "&#32;".
                meaningful = true;
                continue;
            }
            meaningful |= ! isWhiteSpace (c);
            ++pos;
        }
        return true;
    }

    bool element (int depth) noexcept
    {
        // The root is depth 1, so with a limit of 64 a 65th level fails before it recurses again,
        // which bounds stack use.
        if (depth > deepestNesting || peek() != '<')
            return false;
        ++pos;

        std::string_view tag;
        if (! name (tag))
            return false;

        // Attributes, each name once.
        std::string_view attributeNames[mostAttributesPerElement];
        int numAttributes = 0;
        for (;;)
        {
            const size_t before = pos;
            skipWhiteSpace();
            if (startsWith ("/>"))
            {
                pos += 2;
                return true;
            }
            if (peek() == '>')
            {
                ++pos;
                break;
            }
            // Without white space before it, an attribute is refused, e.g. a="1"b="2".
            if (pos == before)
                return false;  // attributes are separated by white space

            std::string_view attribute;
            if (! name (attribute) || numAttributes == mostAttributesPerElement)
                return false;
            for (int i = 0; i < numAttributes; ++i)
                if (attributeNames[i] == attribute)
                    return false;
            attributeNames[numAttributes++] = attribute;

            skipWhiteSpace();
            if (peek() != '=')
                return false;
            ++pos;
            skipWhiteSpace();
            const char quote = peek();
            if (quote != '"' && quote != '\'')
                return false;
            ++pos;
            bool unused = false;
            // Reaching the end means the value's quote never closed.
            if (! characters (quote, unused) || atEnd())
                return false;
            ++pos;  // closing quote
        }

        // Content: child elements or text, never both; comments anywhere.
        bool hasText = false, hasElements = false;
        for (;;)
        {
            bool meaningful = false;
            // Running out of text before the next '<' means the element never closed.
            if (! characters ('<', meaningful) || atEnd())
                return false;
            hasText |= meaningful;

            if (startsWith ("<!--"))
            {
                pos += 4;
                if (! skipPast ("-->"))
                    return false;
            }
            else if (startsWith ("</"))
            {
                pos += 2;
                std::string_view closing;
                // The closing name must match the opening one byte for byte.
                if (! name (closing) || closing != tag)
                    return false;
                skipWhiteSpace();
                if (peek() != '>')
                    return false;
                ++pos;
                // Mixed content is judged only at the close; comments count as neither text nor
                // elements.
                return ! (hasText && hasElements);
            }
            else
            {
                hasElements = true;
                if (! element (depth + 1))
                    return false;
            }
        }
    }

    const char* text;
    size_t length;
    int deepestNesting;
    size_t pos = 0;
};
}  // namespace

bool isPlainDocument (const char* text, size_t length, int deepestNesting) noexcept
{
    // Scanning stops at the first zero byte, such as the zero that ends a state block, and every
    // byte after it is ignored.
    const auto* zero = static_cast<const char*> (std::memchr (text, 0, length));
    if (zero != nullptr)
        length = (size_t) (zero - text);
    return Scanner (text, length, deepestNesting).document();
}
}  // namespace StrictXml

}  // namespace vi1
