/*
 * Parses a URL text, optionally against a base URL, and writes it back in normal form; it also
 * reads and writes form-encoded pairs. `parse` cleans the input and passes it to `Parser::run`, a
 * state machine that fills `url_` byte by byte and calls `parse_host` once the host's end is
 * known. A failing step returns nullopt, so no half-filled Url gets out. `Url::path` and
 * `Url::href` just join the stored parts, because percent-encoding was done during parsing. A
 * Parser serves one run, since its buffer and flags are not reset at the start.
 */
#include "util/url.h"

#include <array>
#include <limits>

#include <unicode/uidna.h>

#include "util/unicode.h"

namespace pelimo::url {

namespace {

// ---- Character classes and percent-encode sets ----

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
// `c` must have passed is_hex; nothing is checked here. 'F' gives 'f' - 'a' + 10 = 15.
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  return lower(c) - 'a' + 10;
}

// Which characters get percent-encoded depends on the part of the URL they stand in. The sets
// differ only in printable ASCII: controls, 0x7F and the bytes above it belong to each of them.
enum class Set { C0, Fragment, Query, SpecialQuery, Path, Userinfo, Component, Form };

// '%' belongs to Component and Form only. With the other sets an escape already present passes
// unchanged, so "%41" in a path does not become "%2541".
bool in_set(unsigned char c, Set set) {
  if (c < 0x20 || c > 0x7E) return true;
  auto any = [c](std::string_view chars) { return chars.find(static_cast<char>(c)) != std::string_view::npos; };
  switch (set) {
    case Set::C0: return false;
    case Set::Fragment: return any(" \"<>`");
    case Set::Query: return any(" \"#<>");
    case Set::SpecialQuery: return any(" \"#<>'");
    case Set::Path: return any(" \"#<>?`{}");
    case Set::Userinfo: return any(" \"#<>?`{}/:;=@[\\]^|");
    case Set::Component: return any(" \"#<>?`{}/:;=@[\\]^|$%&+,");
    case Set::Form: return any(" \"#<>?`{}/:;=@[\\]^|$%&+,!'()~");
  }
  return true;
}

void encode_byte(std::string& out, unsigned char c, Set set) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  if (!in_set(c, set)) {
    out += static_cast<char>(c);
    return;
  }
  // Works on single bytes, so a character beyond ASCII gives one escape per UTF-8 byte: C3 A9
  // becomes "%C3%A9".
  out += '%';
  out += HEX[c >> 4];
  out += HEX[c & 15];
}

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // A '%' without two hex digits behind it is kept, so "100%" stays as it is. Decoding happens
    // once: "%2541" gives "%41". The result can be ill-formed UTF-8, which is why the callers pass
    // it through well_formed.
    if (s[i] == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Compares exactly, so the scheme must be in lower case, as the parser stores it. For these
// schemes '\\' counts as '/', and a query also has its single quotes encoded.
bool special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

std::optional<std::uint16_t> default_port(std::string_view s) {
  if (s == "http" || s == "ws") return 80;
  if (s == "https" || s == "wss") return 443;
  if (s == "ftp") return 21;
  return std::nullopt;
}

// Accepts the old "C|" spelling as well. The Path state rewrites it to "C:" before storing it, so
// tests on stored segments need only the normalized form.
bool windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool normalized_windows_drive_letter(std::string_view s) { return s.size() == 2 && is_alpha(s[0]) && s[1] == ':'; }
// The drive must be a whole segment: "C:/x" and "C|" qualify, "C:x" does not.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}
// Encoded dots count as dots, because the Path state compares segments whose escapes are still in
// place; otherwise "%2e%2E" would be stored as an ordinary name.
bool single_dot(std::string_view s) { return s == "." || ascii_iequals(s, "%2e"); }
bool double_dot(std::string_view s) {
  return s == ".." || ascii_iequals(s, ".%2e") || ascii_iequals(s, "%2e.") || ascii_iequals(s, "%2e%2e");
}

// ---- Hosts ----

bool forbidden_host(char c) { return std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17).find(c) != std::string_view::npos; }
// '%' is refused because the host has already been decoded once: "a%2541" arrives here as "a%41"
// and fails.
bool forbidden_domain(char c) {
  const auto u = static_cast<unsigned char>(c);
  return forbidden_host(c) || u <= 0x1F || c == '%' || u == 0x7F;
}

// One part of an IPv4 address in decimal, octal ("0" prefix) or hex ("0x").
// Values too large for 32 bits come back as 2^32 or more; none when not a number.
std::optional<std::uint64_t> ipv4_number(std::string_view s) {
  // An empty part is no number, so "1..2" fails as an address.
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s.remove_prefix(1);
  }
  // Only the prefix was there: "0x" counts as zero.
  if (s.empty()) return 0;
  std::uint64_t v = 0;
  for (char c : s) {
    int d;
    if (radix == 16 && is_hex(c))
      d = hex_value(c);
    else if (radix == 10 && is_digit(c))
      d = c - '0';
    else if (radix == 8 && c >= '0' && c <= '7')
      d = c - '0';
    else
      return std::nullopt;
    // From 2^40 on the value stops growing, so a long run of digits cannot wrap around 64 bits and
    // look small. The remaining digits are still checked for validity.
    if (v < (std::uint64_t{1} << 40)) v = v * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d);
  }
  return v;
}

// Keeps empty parts: "a..b." gives "a", "", "b" and "". The list has at least one entry, so
// callers may use back() unchecked. The views point into `s`.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const auto dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

// Decides whether a host has to be an IPv4 address, from its last part alone, with one trailing
// dot ignored. "foo.0x1" answers yes and is then refused by parse_ipv4 because of "foo".
bool ends_in_number(std::string_view s) {
  auto parts = split_dots(s);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty()) {
    // All-digit parts count even when ipv4_number rejects them: "09" is bad octal, yet the host
    // must then fail as an address and not pass as a name.
    bool digits = true;
    for (char c : last) digits = digits && is_digit(c);
    if (digits) return true;
  }
  return ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view s) {
  auto parts = split_dots(s);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto p : parts) {
    auto n = ipv4_number(p);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  // The last number fills all the bytes the earlier parts leave. In "1.2.772" three parts give a
  // limit of 2^16, and 772 = 3 * 256 + 4 makes the address 1.2.3.4.
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t v = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) v += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(v);
}

std::string serialize_ipv4(std::uint32_t v) {
  return std::to_string(v >> 24) + "." + std::to_string((v >> 16) & 255) + "." + std::to_string((v >> 8) & 255) + "." +
         std::to_string(v & 255);
}

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view in) {
  std::array<std::uint16_t, 8> a{};
  // `piece` is the index of the 16-bit piece to fill next; `compress` is the index just behind a
  // "::", or -1 while none has been seen.
  int piece = 0;
  int compress = -1;
  std::size_t p = 0;
  auto at = [&](std::size_t i) -> char { return i < in.size() ? in[i] : '\0'; };
  const std::size_t n = in.size();
  // A leading ':' is allowed only as half of "::". Stepping over both here keeps the loop from
  // taking them for two separators.
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (p < n) {
    // Also guards the writes below, since `piece` is used as an index into the eight entries.
    if (piece == 8) return std::nullopt;
    // The ':' that ends a piece is consumed further down, so one found here completes a "::". A
    // second such gap would be ambiguous and is refused.
    if (in[p] == ':') {
      if (compress != -1) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && p < n && is_hex(in[p])) {
      value = value * 16 + static_cast<unsigned>(hex_value(in[p]));
      ++p;
      ++length;
    }
    if (p < n && in[p] == '.') {
      if (length == 0) return std::nullopt;
      // The digits just read as hex were the first decimal part of an embedded IPv4 address, so
      // they are read again as decimal. The address takes two pieces, hence the limit of 6 for
      // `piece`.
      p -= static_cast<std::size_t>(length);
      if (piece > 6) return std::nullopt;
      int seen = 0;
      while (p < n) {
        int ipv4_piece = -1;
        if (seen > 0) {
          if (in[p] == '.' && seen < 4)
            ++p;
          else
            return std::nullopt;
        }
        if (p >= n || !is_digit(in[p])) return std::nullopt;
        while (p < n && is_digit(in[p])) {
          const int d = in[p] - '0';
          if (ipv4_piece == -1)
            ipv4_piece = d;
          else if (ipv4_piece == 0)
            return std::nullopt;
          else
            ipv4_piece = ipv4_piece * 10 + d;
          if (ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        // Two decimal parts share one piece: for 192.168 it holds 0xC0 first, then 0xC0 * 0x100 +
        // 0xA8 = 0xC0A8. `piece` therefore moves on after the second and fourth parts only.
        a[static_cast<std::size_t>(piece)] =
            static_cast<std::uint16_t>(a[static_cast<std::size_t>(piece)] * 0x100 + ipv4_piece);
        ++seen;
        if (seen == 2 || seen == 4) ++piece;
      }
      if (seen != 4) return std::nullopt;
      break;
    }
    if (p < n && in[p] == ':') {
      ++p;
      // A single ':' at the end is refused. "1::" passes, because its second ':' goes through the
      // branch for "::" above.
      if (p >= n) return std::nullopt;
    } else if (p < n) {
      return std::nullopt;
    }
    a[static_cast<std::size_t>(piece)] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress != -1) {
    // Moves the pieces read after "::" to the end, leaving zeros in the gap. For "::1" compress is
    // 1 and piece is 2, so one swap exchanges a[1] with a[7].
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(a[static_cast<std::size_t>(piece)], a[static_cast<std::size_t>(compress + swaps - 1)]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return a;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& a) {
  // The first longest run of two or more zero pieces is written "::".
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && a[static_cast<std::size_t>(j)] == 0) ++j;
    // The strict comparison keeps the first of two equally long runs, and starting from length 1
    // leaves a lone zero alone.
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j == i ? i + 1 : j;
  }
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && a[static_cast<std::size_t>(i)] == 0) continue;
    ignore0 = false;
    // The piece before has already written its ':', so one more makes "::"; at the very start both
    // are needed. 1:0:0:2:0:0:0:3 has best 4 and becomes "[1:0:0:2::3]".
    if (i == best) {
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    const unsigned v = a[static_cast<std::size_t>(i)];
    std::string h;
    // Skips leading zero digits but writes the last digit in any case: 0x00A0 gives "a0" and 0
    // gives "0".
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned d = (v >> shift) & 15;
      if (!h.empty() || d != 0 || shift == 0) h += HEX[d];
    }
    out += h;
    if (i != 7) out += ':';
  }
  return out + "]";
}

// UTS 46 ToASCII as the URL Standard asks for it (no hyphen or DNS length
// checks, bidi and joiner checks on, nontransitional).
std::optional<std::string> domain_to_ascii(const std::string& domain) {
  // Plain ASCII without an "xn--" label needs only lower-casing, so ICU is skipped. A label with
  // that prefix claims to be encoded Unicode and has to be validated by ICU.
  bool plain = true;
  for (char c : domain)
    if (static_cast<unsigned char>(c) >= 0x80) plain = false;
  if (plain) {
    bool ace = false;
    for (auto label : split_dots(domain))
      if (label.size() >= 4 && ascii_iequals(label.substr(0, 4), "xn--")) ace = true;
    if (!ace) {
      std::string out = domain;
      for (auto& c : out) c = lower(c);
      return out.empty() ? std::nullopt : std::optional<std::string>(out);
    }
  }
  // Opened at the first domain that needs it and then shared; the language makes this
  // initialization thread-safe. If opening fails, the null pointer stays and later domains that
  // need ICU are refused.
  static const UIDNA* idna = [] {
    UErrorCode err = U_ZERO_ERROR;
    return uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
        &err);
  }();
  if (!idna) return std::nullopt;
  if (domain.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max() / 4)) return std::nullopt;
  std::string out(domain.size() * 4 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode err = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t len = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                               static_cast<int32_t>(out.size()), &info, &err);
    // On overflow ICU reports the length it needs, so the second attempt has enough room.
    if (err == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      out.assign(static_cast<std::size_t>(len) + 1, '\0');
      continue;
    }
    if (U_FAILURE(err)) return std::nullopt;
    // ICU reports these conditions whatever the options say, so they are masked out; otherwise an
    // empty label inside a non-ASCII host would refuse the whole host. Other errors, such as
    // invalid Punycode, still do.
    const uint32_t ignored = UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4 |
                             UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;
    if ((info.errors & ~ignored) != 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(len));
    if (out.empty()) return std::nullopt;
    return out;
  }
  return std::nullopt;
}

// Returns the host in the form in which it is stored. `not_special` selects the opaque form, which
// is only encoded, not decoded, lower-cased or read as IPv4; a bracketed IPv6 address is handled
// alike for both kinds.
std::optional<std::string> parse_host(std::string_view input, bool not_special) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return std::nullopt;
    auto v6 = parse_ipv6(input.substr(1, input.size() - 2));
    if (!v6) return std::nullopt;
    return serialize_ipv6(*v6);
  }
  if (not_special) {
    // An opaque host.
    for (char c : input)
      if (forbidden_host(c)) return std::nullopt;
    std::string out;
    for (char c : input) encode_byte(out, static_cast<unsigned char>(c), Set::C0);
    return out;
  }
  // The order matters: decoding comes first, and forbidden characters are looked for after the
  // conversion, since both steps can bring them out. "a%2Fb" turns into "a/b" and is refused.
  const std::string domain = text::well_formed(percent_decode(input));
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return std::nullopt;
  for (char c : *ascii)
    if (forbidden_domain(c)) return std::nullopt;
  if (ends_in_number(*ascii)) {
    auto v4 = parse_ipv4(*ascii);
    if (!v4) return std::nullopt;
    return serialize_ipv4(*v4);
  }
  return ascii;
}

}  // namespace

// ---- The state machine ----

class Parser {
 public:
  // `base` may be null. It is not owned and has to stay alive until run() returns.
  Parser(std::string input, const Url* base) : in_(std::move(input)), base_(base) {}

  std::optional<Url> run();

 private:
  enum class State {
    SchemeStart,
    Scheme,
    NoScheme,
    SpecialRelativeOrAuthority,
    PathOrAuthority,
    Relative,
    RelativeSlash,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    Authority,
    Host,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment
  };

  // The character at the pointer, or '\0' with eof() true past the end.
  bool eof() const { return p_ >= static_cast<std::ptrdiff_t>(in_.size()); }
  // The input itself may hold a '\0', so eof() and not this value tells whether the end is
  // reached.
  char c() const { return eof() ? '\0' : in_[static_cast<std::size_t>(p_)]; }
  std::string_view remaining() const {
    const auto next = static_cast<std::size_t>(p_ + 1);
    return next <= in_.size() ? std::string_view(in_).substr(next) : std::string_view();
  }
  std::string_view from_here() const {
    return eof() ? std::string_view() : std::string_view(in_).substr(static_cast<std::size_t>(p_));
  }
  // Reads the scheme stored so far, so a state must set `url_.scheme_` before it asks.
  bool special() const { return special_scheme(url_.scheme_); }
  bool slashy(char ch) const { return ch == '/' || (special() && ch == '\\'); }

  void take_authority_from_base() {
    url_.username_ = base_->username_;
    url_.password_ = base_->password_;
    url_.host_ = base_->host_;
    url_.port_ = base_->port_;
  }

  void shorten_path() {
    auto& path = url_.path_;
    if (url_.scheme_ == "file" && path.size() == 1 && normalized_windows_drive_letter(path[0])) return;
    if (!path.empty()) path.pop_back();
  }

  std::string in_;
  const Url* base_;
  Url url_;
  // Signed, because stepping back from the first byte gives -1 until the loop adds one.
  std::ptrdiff_t p_ = 0;
  // Collects the piece being read. It holds raw bytes for the authority, host and port, but an
  // already encoded segment in the Path state.
  std::string buffer_;
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
};

std::optional<Url> Parser::run() {
  State state = State::SchemeStart;
  // A state that does `--p_` hands the same byte to the next state, as the loop adds one again.
  // The position just past the end is visited too, which lets a state finish what it has
  // collected.
  for (p_ = 0;; ++p_) {
    const char ch = c();
    switch (state) {
      case State::SchemeStart:
        if (!eof() && is_alpha(ch)) {
          buffer_ += lower(ch);
          state = State::Scheme;
        } else {
          state = State::NoScheme;
          --p_;
        }
        break;

      case State::Scheme:
        if (!eof() && (is_alpha(ch) || is_digit(ch) || ch == '+' || ch == '-' || ch == '.')) {
          buffer_ += lower(ch);
        } else if (!eof() && ch == ':') {
          url_.scheme_ = buffer_;
          buffer_.clear();
          if (url_.scheme_ == "file") {
            state = State::File;
          } else if (special() && base_ && base_->scheme_ == url_.scheme_) {
            state = State::SpecialRelativeOrAuthority;
          } else if (special()) {
            state = State::SpecialAuthoritySlashes;
          } else if (remaining().starts_with('/')) {
            state = State::PathOrAuthority;
            // Skips the '/' seen by looking ahead, so PathOrAuthority starts on the byte after it.
            ++p_;
          } else {
            url_.opaque_ = true;
            state = State::OpaquePath;
          }
        } else {
          // There was no scheme after all, as in "abc/d": forget the collected letters and read
          // the input again from its first byte.
          buffer_.clear();
          state = State::NoScheme;
          p_ = -1;
        }
        break;

      case State::NoScheme:
        // A relative reference needs a base, and a base with an opaque path accepts nothing but a
        // fragment.
        if (!base_ || (base_->opaque_ && ch != '#')) return std::nullopt;
        if (base_->opaque_ && ch == '#') {
          url_.scheme_ = base_->scheme_;
          url_.opaque_ = true;
          url_.opaque_path_ = base_->opaque_path_;
          url_.query_ = base_->query_;
          url_.fragment_ = "";
          state = State::Fragment;
        } else if (base_->scheme_ != "file") {
          state = State::Relative;
          --p_;
        } else {
          state = State::File;
          --p_;
        }
        break;

      case State::SpecialRelativeOrAuthority:
        if (ch == '/' && remaining().starts_with('/')) {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++p_;
        } else {
          state = State::Relative;
          --p_;
        }
        break;

      case State::PathOrAuthority:
        if (ch == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --p_;
        }
        break;

      case State::Relative:
        // The scheme comes first because special() on the next line depends on it.
        url_.scheme_ = base_->scheme_;
        if (ch == '/' || (special() && ch == '\\')) {
          state = State::RelativeSlash;
        } else {
          take_authority_from_base();
          url_.path_ = base_->path_;
          url_.query_ = base_->query_;
          // '?' keeps the base's path and '#' keeps its query as well. Other text replaces the
          // last segment: "c" against "/a/b" gives "/a/c". An empty reference keeps everything but
          // the fragment.
          if (ch == '?' && !eof()) {
            url_.query_ = "";
            state = State::Query;
          } else if (ch == '#' && !eof()) {
            url_.fragment_ = "";
            state = State::Fragment;
          } else if (!eof()) {
            url_.query_.reset();
            shorten_path();
            state = State::Path;
            --p_;
          }
        }
        break;

      case State::RelativeSlash:
        if (special() && (ch == '/' || ch == '\\')) {
          state = State::SpecialAuthorityIgnoreSlashes;
        } else if (ch == '/') {
          state = State::Authority;
        } else {
          take_authority_from_base();
          state = State::Path;
          --p_;
        }
        break;

      case State::SpecialAuthoritySlashes:
        if (ch == '/' && remaining().starts_with('/')) {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++p_;
        } else {
          state = State::SpecialAuthorityIgnoreSlashes;
          --p_;
        }
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (eof() || (ch != '/' && ch != '\\')) {
          state = State::Authority;
          --p_;
        }
        break;

      case State::Authority:
        if (!eof() && ch == '@') {
          // Only the last '@' ends the credentials; an earlier one becomes part of them. In
          // "a@b@h" the second '@' turns the buffer into "%40b", so the user name is "a%40b".
          if (at_sign_seen_) buffer_.insert(0, "%40");
          at_sign_seen_ = true;
          for (char b : buffer_) {
            // The first ':' separates name and password; later ones are encoded into the password.
            if (b == ':' && !password_token_seen_) {
              password_token_seen_ = true;
              continue;
            }
            encode_byte(password_token_seen_ ? url_.password_ : url_.username_, static_cast<unsigned char>(b),
                        Set::Userinfo);
          }
          buffer_.clear();
        } else if (eof() || slashy(ch) || ch == '?' || ch == '#') {
          if (at_sign_seen_ && buffer_.empty()) return std::nullopt;
          // What was collected since the last '@' is host and port, so go back and read it again.
          // With "h:8" in the buffer this subtracts 4, and the loop's increment lands on 'h'.
          p_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
          buffer_.clear();
          state = State::Host;
        } else {
          buffer_ += ch;
        }
        break;

      case State::Host:
        // Inside brackets a ':' belongs to an IPv6 address and does not start a port.
        if (!eof() && ch == ':' && !inside_brackets_) {
          if (buffer_.empty()) return std::nullopt;
          auto host = parse_host(buffer_, !special());
          if (!host) return std::nullopt;
          url_.host_ = std::move(*host);
          buffer_.clear();
          state = State::Port;
        } else if (eof() || slashy(ch) || ch == '?' || ch == '#') {
          --p_;
          if (special() && buffer_.empty()) return std::nullopt;
          auto host = parse_host(buffer_, !special());
          if (!host) return std::nullopt;
          url_.host_ = std::move(*host);
          buffer_.clear();
          state = State::PathStart;
        } else {
          if (ch == '[') inside_brackets_ = true;
          if (ch == ']') inside_brackets_ = false;
          buffer_ += ch;
        }
        break;

      case State::Port:
        if (!eof() && is_digit(ch)) {
          buffer_ += ch;
        } else if (eof() || slashy(ch) || ch == '?' || ch == '#') {
          // A ':' with no digits behind it leaves the port unset.
          if (!buffer_.empty()) {
            std::uint32_t port = 0;
            for (char d : buffer_) {
              port = port * 10 + static_cast<std::uint32_t>(d - '0');
              // Tested after each digit, so a long number cannot overflow. Leading zeros do no
              // harm: "0080" is 80.
              if (port > 65535) return std::nullopt;
            }
            if (default_port(url_.scheme_) == port)
              url_.port_.reset();
            else
              url_.port_ = static_cast<std::uint16_t>(port);
            buffer_.clear();
          }
          state = State::PathStart;
          --p_;
        } else {
          return std::nullopt;
        }
        break;

      case State::File:
        url_.scheme_ = "file";
        url_.host_ = "";
        if (!eof() && (ch == '/' || ch == '\\')) {
          state = State::FileSlash;
        } else if (base_ && base_->scheme_ == "file") {
          url_.host_ = base_->host_;
          url_.path_ = base_->path_;
          url_.query_ = base_->query_;
          if (!eof() && ch == '?') {
            url_.query_ = "";
            state = State::Query;
          } else if (!eof() && ch == '#') {
            url_.fragment_ = "";
            state = State::Fragment;
          } else if (!eof()) {
            url_.query_.reset();
            if (!starts_with_windows_drive_letter(from_here()))
              shorten_path();
            else
              url_.path_.clear();
            state = State::Path;
            --p_;
          }
        } else {
          state = State::Path;
          --p_;
        }
        break;

      case State::FileSlash:
        if (!eof() && (ch == '/' || ch == '\\')) {
          state = State::FileHost;
        } else {
          if (base_ && base_->scheme_ == "file") {
            url_.host_ = base_->host_;
            if (!starts_with_windows_drive_letter(from_here()) && !base_->path_.empty() &&
                normalized_windows_drive_letter(base_->path_[0]))
              url_.path_.push_back(base_->path_[0]);
          }
          state = State::Path;
          --p_;
        }
        break;

      case State::FileHost:
        if (eof() || ch == '/' || ch == '\\' || ch == '?' || ch == '#') {
          --p_;
          if (windows_drive_letter(buffer_)) {
            // The buffer stays and becomes the path's first segment.
            state = State::Path;
          } else if (buffer_.empty()) {
            url_.host_ = "";
            state = State::PathStart;
          } else {
            auto host = parse_host(buffer_, false);
            if (!host) return std::nullopt;
            if (*host == "localhost") host = "";
            url_.host_ = std::move(*host);
            buffer_.clear();
            state = State::PathStart;
          }
        } else {
          buffer_ += ch;
        }
        break;

      case State::PathStart:
        if (special()) {
          state = State::Path;
          if (eof() || (ch != '/' && ch != '\\')) --p_;
        } else if (!eof() && ch == '?') {
          url_.query_ = "";
          state = State::Query;
        } else if (!eof() && ch == '#') {
          url_.fragment_ = "";
          state = State::Fragment;
        } else if (!eof()) {
          state = State::Path;
          if (ch != '/') --p_;
        }
        break;

      case State::Path:
        if (eof() || slashy(ch) || ch == '?' || ch == '#') {
          const bool slash = !eof() && slashy(ch);
          // Where dots end the path, an empty segment keeps the closing slash: "/a/b/.." gives
          // "/a/". Where a slash follows, the next segment takes that place.
          if (double_dot(buffer_)) {
            shorten_path();
            if (!slash) url_.path_.emplace_back();
          } else if (single_dot(buffer_) && !slash) {
            url_.path_.emplace_back();
          } else if (!single_dot(buffer_)) {
            // Only the first segment can be a drive, so "C|" further along the path is left alone.
            if (url_.scheme_ == "file" && url_.path_.empty() && windows_drive_letter(buffer_)) buffer_[1] = ':';
            url_.path_.push_back(buffer_);
          }
          buffer_.clear();
          if (!eof() && ch == '?') {
            url_.query_ = "";
            state = State::Query;
          } else if (!eof() && ch == '#') {
            url_.fragment_ = "";
            state = State::Fragment;
          }
        } else {
          // '.' and '%' are not in this set, so the dot tests above still recognise a segment
          // after encoding.
          encode_byte(buffer_, static_cast<unsigned char>(ch), Set::Path);
        }
        break;

      case State::OpaquePath:
        if (!eof() && ch == '?') {
          url_.query_ = "";
          state = State::Query;
        } else if (!eof() && ch == '#') {
          url_.fragment_ = "";
          state = State::Fragment;
        } else if (!eof()) {
          encode_byte(url_.opaque_path_, static_cast<unsigned char>(ch), Set::C0);
        }
        break;

      case State::Query:
        if (!eof() && ch != '#') {
          // `query_` has a value here because each switch to this state sets it to "" first; the
          // same holds for `fragment_` in the next state.
          encode_byte(*url_.query_, static_cast<unsigned char>(ch), special() ? Set::SpecialQuery : Set::Query);
        } else if (!eof()) {
          url_.fragment_ = "";
          state = State::Fragment;
        }
        break;

      case State::Fragment:
        if (!eof()) encode_byte(*url_.fragment_, static_cast<unsigned char>(ch), Set::Fragment);
        break;
    }
    if (eof() && p_ >= static_cast<std::ptrdiff_t>(in_.size())) break;
  }
  return std::move(url_);
}

bool Url::special() const { return special_scheme(scheme_); }

std::string Url::path() const {
  if (opaque_) return opaque_path_;
  std::string out;
  // Each segment brings its own slash, so a final empty one gives the trailing slash: "a" and ""
  // make "/a/".
  for (const auto& segment : path_) out += "/" + segment;
  return out;
}

std::string Url::href() const {
  std::string out = scheme_ + ":";
  if (host_) {
    out += "//";
    if (!username_.empty() || !password_.empty()) {
      out += username_;
      if (!password_.empty()) out += ":" + password_;
      out += "@";
    }
    out += *host_;
    if (port_) out += ":" + std::to_string(*port_);
  } else if (!opaque_ && path_.size() > 1 && path_[0].empty()) {
    out += "/.";
  }
  out += path();
  if (query_) out += "?" + *query_;
  if (fragment_) out += "#" + *fragment_;
  return out;
}

std::optional<Url> parse(std::string_view input, const Url* base) {
  // Leading and trailing C0 controls and blanks go; tabs and newlines anywhere go.
  auto c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!input.empty() && c0_or_space(input.front())) input.remove_prefix(1);
  while (!input.empty() && c0_or_space(input.back())) input.remove_suffix(1);
  std::string cleaned;
  cleaned.reserve(input.size());
  for (char c : input)
    if (c != '\t' && c != '\n' && c != '\r') cleaned += c;
  // Repair runs on the cleaned text, so the parser can work on single bytes and still hold
  // well-formed UTF-8.
  return Parser(text::well_formed(cleaned), base).run();
}

std::vector<std::pair<std::string, std::string>> form_decode(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t start = 0;
  // `<=` is enough because the last item sets `start` to size + 1. Empty items are skipped:
  // "a=1&&b" gives ("a", "1") and ("b", "").
  while (start <= text.size()) {
    auto amp = text.find('&', start);
    if (amp == std::string_view::npos) amp = text.size();
    std::string_view item = text.substr(start, amp - start);
    start = amp + 1;
    if (item.empty()) continue;
    // Only the first '=' separates, so "a=b=c" has the value "b=c".
    const auto eq = item.find('=');
    std::string name(item.substr(0, eq));
    std::string value(eq == std::string_view::npos ? std::string_view() : item.substr(eq + 1));
    // Must happen before percent-decoding, or the '+' from "%2B" would become a blank as well.
    for (auto* s : {&name, &value})
      for (auto& c : *s)
        if (c == '+') c = ' ';
    out.emplace_back(text::well_formed(percent_decode(name)), text::well_formed(percent_decode(value)));
  }
  return out;
}

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  // A blank becomes '+' while a real '+' is in the Form set and becomes "%2B", so form_decode can
  // tell them apart.
  auto encode = [&out](std::string_view s) {
    for (char c : text::well_formed(s)) {
      if (c == ' ')
        out += '+';
      else
        encode_byte(out, static_cast<unsigned char>(c), Set::Form);
    }
  };
  for (const auto& [name, value] : pairs) {
    // Even a pair of empty strings writes '=', so a non-empty `out` means that a pair came before.
    if (!out.empty()) out += '&';
    encode(name);
    out += '=';
    encode(value);
  }
  return out;
}

}  // namespace pelimo::url
