// The JSON text of journal records, snapshots and operation ids. Records are
// written by hand into a fixed buffer (no allocation, bytes of texts copied as
// they are) rather than through a generic JSON library.

#include <charconv>
#include <string>

#include <nlohmann/json.hpp>

#include "rix/utils/diagnostic_writer.h"
#include "rix/utils/operation_diagnostics.h"

namespace rix::utils::operation_diagnostics {
namespace {

// Compact JSON into any output with `bool try_write(std::string_view)`. The
// first failed write sticks, so callers check ok() once at the end.
template <typename Out>
class JsonOut {
 public:
  explicit JsonOut(Out& out) : out_(out) {}
  bool ok() const { return ok_; }

  void raw(std::string_view s) {
    if (ok_) ok_ = out_.try_write(s);
  }
  void u64(std::uint64_t v) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    raw({buf, static_cast<std::size_t>(r.ptr - buf)});
  }
  void boolean(bool v) { raw(v ? "true" : "false"); }
  void null() { raw("null"); }
  void hex16(std::uint64_t v) {
    static constexpr char kDigits[] = "0123456789abcdef";
    char buf[18];
    buf[0] = buf[17] = '"';
    for (int i = 16; i >= 1; --i, v >>= 4) buf[i] = kDigits[v & 0xF];
    raw({buf, sizeof buf});
  }
  // Quotation mark, reverse solidus and control characters are escaped; all
  // other bytes, UTF-8 or not, are copied as they are.
  void str(std::string_view s) {
    raw("\"");
    std::size_t run = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
      const auto c = static_cast<unsigned char>(s[i]);
      if (c >= 0x20 && c != '"' && c != '\\') continue;
      raw(s.substr(run, i - run));
      run = i + 1;
      switch (c) {
        case '"': raw("\\\""); break;
        case '\\': raw("\\\\"); break;
        case '\b': raw("\\b"); break;
        case '\t': raw("\\t"); break;
        case '\n': raw("\\n"); break;
        case '\f': raw("\\f"); break;
        case '\r': raw("\\r"); break;
        default: {
          static constexpr char kDigits[] = "0123456789abcdef";
          const char esc[6] = {'\\', 'u', '0', '0', kDigits[c >> 4], kDigits[c & 0xF]};
          raw({esc, sizeof esc});
        }
      }
    }
    raw(s.substr(run));
    raw("\"");
  }
  // `"key":` preceded by a comma unless it is the first member.
  void key(std::string_view k, bool first = false) {
    if (!first) raw(",");
    raw("\"");
    raw(k);
    raw("\":");
  }

 private:
  Out& out_;
  bool ok_ = true;
};

struct StringOut {
  std::string s;
  bool try_write(std::string_view bytes) {
    s.append(bytes);
    return true;
  }
};

template <typename Out>
void write_operation_id(JsonOut<Out>& j, const OperationId& id) {
  j.raw("{");
  j.key("session", true);
  j.u64(id.session);
  j.key("process");
  j.u64(id.process);
  j.key("sequence");
  j.u64(id.sequence);
  j.raw("}");
}

template <typename Out>
void write_optional_text(JsonOut<Out>& j, const std::optional<std::string_view>& v) {
  if (v)
    j.str(*v);
  else
    j.null();
}

template <typename Out>
void write_record(JsonOut<Out>& j, const OperationRecord& r) {
  j.raw("{");
  j.key("schemaVersion", true);
  j.u64(r.schema_version);
  j.key("id");
  j.u64(r.id);
  j.key("revision");
  j.u64(r.revision);
  j.key("operationId");
  write_operation_id(j, r.operation_id);
  j.key("parentOperationId");
  if (r.parent)
    write_operation_id(j, *r.parent);
  else
    j.null();
  j.key("app");
  if (r.app) {
    j.raw("{");
    j.key("flavor", true);
    j.str(r.app->flavor);
    j.key("version");
    j.str(r.app->version);
    j.key("sourceRevision");
    write_optional_text(j, r.app->source_revision);
    j.key("debugBuild");
    j.boolean(r.app->debug_build);
    j.key("sourceDirty");
    if (r.app->source_dirty)
      j.boolean(*r.app->source_dirty);
    else
      j.null();
    j.raw("}");
  } else {
    j.null();
  }
  j.key("os");
  j.str(os_name());
  j.key("binaryArchitecture");
  j.str(binary_architecture());
  j.key("operation");
  j.str(r.operation);
  j.key("startedAtUnixMs");
  j.u64(r.started_at_unix_ms);
  j.key("elapsedMs");
  j.u64(r.elapsed_ms);
  j.key("stage");
  j.str(r.stage);
  j.key("outcome");
  j.str(outcome_name(r.outcome));
  j.key("fields");
  j.raw("[");
  for (std::size_t i = 0; i < r.fields.size(); ++i) {
    if (i > 0) j.raw(",");
    const auto& f = r.fields[i];
    if (!f) {
      j.null();
      continue;
    }
    j.raw("{");
    j.key("name", true);
    j.str(f->name);
    j.key("value");
    switch (f->value.kind()) {
      case FieldValue::Kind::Number: j.u64(f->value.integer()); break;
      case FieldValue::Kind::Hex: j.hex16(f->value.integer()); break;
      case FieldValue::Kind::Bool: j.boolean(f->value.flag()); break;
      case FieldValue::Kind::Text: j.str(f->value.str()); break;
    }
    j.raw("}");
  }
  j.raw("]");
  j.key("omittedFields");
  j.u64(r.omitted_fields);
  j.raw("}");
}

std::optional<std::uint64_t> unsigned_member(const nlohmann::json& obj, const char* key, std::uint64_t max) {
  const auto it = obj.find(key);
  if (it == obj.end() || !it->is_number_unsigned()) return std::nullopt;
  const auto v = it->get<std::uint64_t>();
  if (v > max) return std::nullopt;
  return v;
}

}  // namespace

Status RecordBuffer::write(std::string_view bytes) {
  if (!try_write(bytes)) return fail("Diagnostic record exceeded its budget");
  return {};
}

Status format_line(RecordBuffer& buffer, const OperationRecord& record) {
  JsonOut j(buffer);
  j.raw(kRecordPrefix);
  write_record(j, record);
  j.raw("\n");
  if (!j.ok()) return fail("Diagnostic record exceeded its budget");
  return {};
}

std::string to_json(const OperationRecord& record) {
  StringOut out;
  JsonOut j(out);
  write_record(j, record);
  return std::move(out.s);
}

std::string to_json(const OperationId& id) {
  StringOut out;
  JsonOut j(out);
  write_operation_id(j, id);
  return std::move(out.s);
}

std::string to_json(const DiagnosticsSnapshot& s) {
  StringOut out;
  JsonOut j(out);
  j.raw("{");
  j.key("schemaVersion", true);
  j.u64(kSchemaVersion);
  j.key("scope");
  j.str("current_process_only");
  j.key("outcomeSemantics");
  j.str("return_value_only_not_media_validation");
  j.key("status");
  j.str(s.busy ? "busy" : "available");
  j.key("processId");
  j.u64(s.process_id);
  j.key("capacity");
  j.u64(s.capacity);
  j.key("storageBytes");
  j.u64(s.storage_bytes);
  j.key("totalStarted");
  j.u64(s.total_started);
  j.key("droppedUpdates");
  j.u64(s.dropped_updates);
  j.key("journalSinkInstalled");
  j.boolean(s.journal_sink_installed);
  j.key("journalWriteFailures");
  j.u64(s.journal_write_failures);
  j.key("loggerDroppedMessages");
  if (s.logger_dropped_messages)
    j.u64(*s.logger_dropped_messages);
  else
    j.null();
  j.key("omittedRecords");
  j.u64(s.omitted_records);
  j.key("records");
  j.raw("[");
  for (std::size_t i = 0; i < s.records.size(); ++i) {
    if (i > 0) j.raw(",");
    write_record(j, s.records[i]);
  }
  j.raw("]}");
  return std::move(out.s);
}

std::optional<OperationId> parse_operation_id(std::string_view json) {
  // parse() fails on anything but white space after the value.
  const auto doc = nlohmann::json::parse(json.begin(), json.end(), nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  const auto session = unsigned_member(doc, "session", UINT64_MAX);
  const auto process = unsigned_member(doc, "process", UINT32_MAX);
  const auto sequence = unsigned_member(doc, "sequence", UINT64_MAX);
  if (!session || !process || !sequence) return std::nullopt;
  return OperationId{*session, static_cast<std::uint32_t>(*process), *sequence};
}

}  // namespace rix::utils::operation_diagnostics
