#include "rix/recording/log_redaction.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "rix/base/utf8.h"

namespace rix::recording::log_redaction {
namespace {

constexpr std::array<std::string_view, 14> kSensitiveNames = {
    "x-amz-signature", "x-amz-credential", "x-amz-security-token", "awsaccesskeyid", "signature", "sig",
    "token",           "access_token",     "refresh_token",        "api_key",        "apikey",    "key",
    "password",        "secret",
};

// Incoming-webhook addresses of the chat services whose whole path after the
// prefix is the credential. Tried in this order.
constexpr std::array<std::string_view, 3> kWebhookPrefixes = {
    "https://hooks.slack.com/services/",
    "https://discord.com/api/webhooks/",
    "https://discordapp.com/api/webhooks/",
};

constexpr std::string_view kTrailing = "),.:;]";

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

bool is_white_space(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

bool is_ascii_stop(char c) {
  switch (c) {
    case '"':
    case '\'':
    case '<':
    case '>':
    case '\\':
    case '^':
    case '`':
    case '{':
    case '|':
    case '}': return true;
    default: return false;
  }
}

// Length of the URL token that starts at the beginning of `s`: up to the first
// white-space character or listed ASCII stop character. Bytes that are not
// well-formed UTF-8 do not end it.
std::size_t token_length(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::uint32_t cp = 0;
    const std::size_t len = rix::utf8::decode(s, pos, cp);
    if (len == 0) {
      ++pos;
      continue;
    }
    if (is_white_space(cp) || (cp < 0x80 && is_ascii_stop(static_cast<char>(cp)))) return pos;
    pos += len;
  }
  return pos;
}

bool is_sensitive(std::string_view name) {
  for (std::string_view s : kSensitiveNames) {
    if (iequals_ascii(name, s)) return true;
  }
  return false;
}

bool starts_with_ascii_ci(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && iequals_ascii(text.substr(0, prefix.size()), prefix);
}

// The parameter separator at the start of `s`: "&", or "&amp;" (in any case),
// the form an address takes once escaped for HTML; 0 when there is none.
std::size_t separator_length(std::string_view s) {
  if (s.empty() || s.front() != '&') return 0;
  return starts_with_ascii_ci(s, "&amp;") ? 5 : 1;
}

void append_scrubbed_query(std::string& out, std::string_view query) {
  while (true) {
    const std::size_t end = std::min(query.find('&'), query.size());
    const std::string_view piece = query.substr(0, end);
    const std::size_t eq = piece.find('=');
    if (eq != std::string_view::npos && is_sensitive(piece.substr(0, eq))) {
      out.append(piece.substr(0, eq));
      out += '=';
      out.append(kRedacted);
    } else {
      out.append(piece);
    }
    if (end == query.size()) break;
    const std::size_t sep = separator_length(query.substr(end));
    out.append(query.substr(end, sep));  // as written
    query.remove_prefix(end + sep);
  }
}

// Appends the scheme and authority of `address` with the password of its
// user information, if any, replaced; returns the rest of the address (path
// and query). A user name alone is kept.
std::string_view append_scrubbed_authority(std::string& out, std::string_view address, std::size_t scheme_len) {
  out.append(address.substr(0, scheme_len));
  address.remove_prefix(scheme_len);
  const std::string_view authority = address.substr(0, address.find_first_of("/?"));
  const std::size_t at = authority.rfind('@');
  const std::size_t colon = authority.find(':');
  if (at != std::string_view::npos && colon < at) {
    out.append(authority.substr(0, colon + 1));
    out.append(kRedacted);
    out.append(authority.substr(at));
  } else {
    out.append(authority);
  }
  return address.substr(authority.size());
}

// Rewrites one URL token (scheme included) onto `out`.
void append_scrubbed_url(std::string& out, std::string_view token, std::size_t scheme_len) {
  std::size_t url_len = token.size();
  while (url_len > scheme_len && kTrailing.find(token[url_len - 1]) != std::string_view::npos) --url_len;
  const std::string_view url = token.substr(0, url_len);
  const std::string_view tail = token.substr(url_len);

  std::string_view address = url;
  std::string fragment;
  if (const std::size_t hash = url.find('#'); hash != std::string_view::npos) {
    address = url.substr(0, hash);
    fragment = "#";
    fragment.append(kRedacted);
  }

  for (std::string_view prefix : kWebhookPrefixes) {
    if (starts_with_ascii_ci(address, prefix)) {
      out.append(prefix);
      out.append(kRedacted);
      out.append(tail);
      return;
    }
  }

  const std::string_view rest = append_scrubbed_authority(out, address, scheme_len);
  if (const std::size_t q = rest.find('?'); q != std::string_view::npos) {
    out.append(rest.substr(0, q));
    out += '?';
    append_scrubbed_query(out, rest.substr(q + 1));
  } else {
    out.append(rest);
  }
  out.append(fragment);
  out.append(tail);
}

// The first "http://" or "https://", in any letter case: its position and
// the scheme's length; npos when there is none.
std::pair<std::size_t, std::size_t> find_url(std::string_view text) {
  for (std::size_t i = text.find_first_of("hH"); i != std::string_view::npos; i = text.find_first_of("hH", i + 1)) {
    const std::string_view at = text.substr(i);
    if (starts_with_ascii_ci(at, "http://")) return {i, 7};
    if (starts_with_ascii_ci(at, "https://")) return {i, 8};
  }
  return {std::string_view::npos, 0};
}

}  // namespace

std::string scrub_log_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::string_view rest = text;
  while (true) {
    const auto [start, scheme_len] = find_url(rest);
    if (start == std::string_view::npos) {
      out.append(rest);
      return out;
    }
    out.append(rest.substr(0, start));
    rest.remove_prefix(start);
    const std::size_t len = scheme_len + token_length(rest.substr(scheme_len));
    append_scrubbed_url(out, rest.substr(0, len), scheme_len);
    rest.remove_prefix(len);
  }
}

}  // namespace rix::recording::log_redaction
