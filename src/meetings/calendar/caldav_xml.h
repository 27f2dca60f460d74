#pragma once
// The two small readers of a CalDAV answer: a plain scan for the contents of
// elements by local name, and the decoding of the few XML entities a server
// writes. Neither is an XML parser, on purpose: the answers are read with
// substring tests whatever namespace prefixes the server chose.
#include <string>
#include <string_view>
#include <vector>

namespace pelimo::calendar {

// The raw contents of the elements with this local name, in document order.
// An element counts only when its closing tag repeats the opening tag's
// written name (prefix included); self-closing elements give nothing.
std::vector<std::string> elements(std::string_view xml, std::string_view local_name);

// Replaces &lt; &gt; &quot; &apos; &#13; and, last, &amp;. Nothing else.
std::string unescape(std::string_view text);

}  // namespace pelimo::calendar
