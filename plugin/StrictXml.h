#pragma once

#include <cstddef>

namespace vi1
{
// The framework's XML parser is built for trusted documents: on some
// malformed input it never returns, it expands entities recursively, it
// recurses once per nesting level, and it accepts documents its own writer
// then cannot write back. Saved states are checked against the plain subset
// of XML that states are written in before the parser sees them.
namespace StrictXml
{
// Whether `text` (UTF-8, `length` bytes, ending at the first zero byte if
// any) is a plain document: an optional XML declaration, then one element
// with comments and white space around it. Elements have names of ASCII
// letters, digits and "_.-:", attributes with distinct names and quoted
// values without '<', and either child elements or text, never both. The only
// references are the five predefined entities and character references; no
// document type, no processing instruction but the declaration, no CDATA,
// and no nesting deeper than `deepestNesting`.
bool isPlainDocument (const char* text, size_t length, int deepestNesting) noexcept;
}  // namespace StrictXml

}  // namespace vi1
