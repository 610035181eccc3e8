#include "rix/json/record.h"

#include <vector>

#include "rix/json/variant.h"

namespace rix::json::detail {

int find_field_name(const FieldNames* fields, std::size_t count, std::string_view key, std::size_t hint) {
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t at = hint + k < count ? hint + k : hint + k - count;
    if (fields[at].matches(key)) return static_cast<int>(at);
  }
  return -1;
}

namespace {

// Which fields were given, one bit each (a record has at most 64 fields).
class SeenFields {
 public:
  bool test(std::size_t i) const { return ((bits_ >> i) & 1U) != 0; }
  void set(std::size_t i) { bits_ |= std::uint64_t{1} << i; }

 private:
  std::uint64_t bits_ = 0;
};

// A key that was not given: its default, none, or the missing-field error.
Read<void> fill_missing(const FieldEntry& f, void* out) {
  if (f.presence == Presence::Required) return read_error(missing_field(f.key));
  if (f.fill != nullptr) f.fill(out);
  return {};
}

Read<void> read_map(Source& s, const RecordTable& table, void* out) {
  const std::size_t n = table.count;
  SeenFields seen;
  std::vector<std::pair<std::string, Content>> rest;  // for a flattened member
  std::size_t hint = 0;
  RIX_TRY(s.begin_object());
  while (auto key = RIX_TRY(s.next_key())) {
    const int idx = find_field_name(table.names, n, *key, hint);
    if (idx < 0) {
      if (table.has_flatten) {
        std::string name(*key);  // the view ends with the next read
        rest.emplace_back(std::move(name), RIX_TRY(s.capture()));
      } else {
        RIX_TRY(s.skip());
      }
      continue;
    }
    const auto at = static_cast<std::size_t>(idx);
    hint = at + 1 < n ? at + 1 : 0;
    if (seen.test(at)) {
      auto err = duplicate_field(table.fields[at].key);
      (void)s.end_object();
      return read_error(std::move(err));
    }
    seen.set(at);
    RIX_TRY(table.fields[at].read(s, out));
  }
  RIX_TRY(s.end_object());
  for (std::size_t i = 0; i < n; ++i) {
    if (seen.test(i)) continue;
    const FieldEntry& f = table.fields[i];
    if (f.flatten) {
      const Content keys = Content::make_map(std::move(rest));
      ContentSource flat(keys);
      RIX_TRY(f.read(flat, out));
    } else {
      RIX_TRY(fill_missing(f, out));
    }
  }
  return {};
}

Read<void> read_seq(Source& s, const RecordTable& table, void* out, const RecordName& what) {
  RIX_TRY(s.begin_array());
  bool more = true;
  for (std::size_t i = 0; i < table.count; ++i) {
    const FieldEntry& f = table.fields[i];
    if (more) more = RIX_TRY(s.next_element());
    if (more) {
      RIX_TRY(f.read(s, out));
    } else if (f.presence == Presence::Default) {
      RIX_TRY(fill_missing(f, out));
    } else {
      auto err = invalid_length(i, with_elements(what.text(), table.count));
      (void)s.end_array();
      return read_error(std::move(err));
    }
  }
  RIX_TRY(s.end_array());
  return {};
}

}  // namespace

Read<void> read_record_into(Source& s, const RecordTable& table, void* out, const RecordName& what) {
  const Kind kind = RIX_TRY(s.peek());
  if (kind == Kind::Object) return read_map(s, table, out);
  if (kind == Kind::Array && !table.has_flatten) return read_seq(s, table, out, what);
  return std::unexpected(s.invalid_type(what.text()));
}

void write_record_fields(Writer& w, const RecordTable& table, const void* record) {
  for (std::size_t i = 0; i < table.count; ++i) {
    const FieldEntry& f = table.fields[i];
    if (f.write_value == nullptr) continue;  // never written
    if (f.skip != nullptr && f.skip(record)) continue;
    if (!f.flatten) {
      if (f.plain_key) {
        w.plain_key(f.key);
      } else {
        w.key(f.key);
      }
    }
    f.write_value(w, record);
  }
}

}  // namespace rix::json::detail
