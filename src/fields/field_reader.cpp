/*
 * Turns one line into a stream of fields for a sink: the record's own level, pod and container,
 * then the content's, from the JSON reader or, if that declines, from the text reader. A false
 * from the sink ends the line at any stage; find uses this to stop at its match, while line_fields
 * copies everything.
 */
#include "fields/field_reader.h"

#include "fields/json_fields.h"
#include "fields/text_fields.h"

namespace tarnwick {

struct FieldReader::Buffers {
  fields_detail::JsonFields json;
  fields_detail::TextFields text;
};

FieldReader::FieldReader() : buffers_(std::make_unique<Buffers>()) {}
FieldReader::~FieldReader() = default;
FieldReader::FieldReader(FieldReader&&) noexcept = default;
FieldReader& FieldReader::operator=(FieldReader&&) noexcept = default;

LineForm FieldReader::read(std::string_view content, const RecordFields& record, FieldSink sink) {
  if (record.level != LineLevel::None &&
      !sink(Field{kLevelField, level_text(record.level), ValueKind::Text}))
    return LineForm::None;
  if (!record.pod.empty() && !sink(Field{kPodField, record.pod, ValueKind::Text}))
    return LineForm::None;
  if (!record.container.empty() && !sink(Field{kContainerField, record.container, ValueKind::Text}))
    return LineForm::None;
  // The JSON reader calls the sink after the whole line has passed its check, so a refused line
  // can go to the text reader without fields being handed out twice.
  if (buffers_->json.read(content, sink)) return LineForm::Json;
  return buffers_->text.read(content, sink);
}

bool FieldReader::find(std::string_view content, const RecordFields& record, std::string_view key,
                       std::string& value) {
  bool found = false;
  read(content, record, [&](const Field& f) {
    if (f.key != key) return true;
    value.assign(f.value);
    found = true;
    return false;
  });
  return found;
}

std::vector<OwnedField> line_fields(std::string_view content, const RecordFields& record) {
  std::vector<OwnedField> out;
  FieldReader reader;
  reader.read(content, record, [&](const Field& f) {
    out.push_back(OwnedField{std::string(f.key), std::string(f.value), f.kind});
    return true;
  });
  return out;
}

}  // namespace tarnwick
