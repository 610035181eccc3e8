// The JSON readers and writers of the records of "recording-meta.json" and of an upload.
// Compiled here once; every other file calls them (rix/json/compiled.h).

#include "rix/json/compiled_definitions.h"
#include "rix/project/geometry_json.h"
#include "rix/project/meta_json.h"
#include "rix/project/upload_meta_json.h"

namespace rix::json {

RIX_JSON_DEFINE_CODEC(project::AudioGapSummary);
RIX_JSON_DEFINE_CODEC(project::VideoMeta);
RIX_JSON_DEFINE_CODEC(project::AudioMeta);
RIX_JSON_DEFINE_CODEC(project::DisplayNotch);
RIX_JSON_DEFINE_CODEC(project::CursorMeta);
RIX_JSON_DEFINE_CODEC(project::SingleSegment);
RIX_JSON_DEFINE_CODEC(project::MultipleSegment);
RIX_JSON_DEFINE_CODEC(project::Cursors);
RIX_JSON_DEFINE_CODEC(project::StudioStatusFailed);
RIX_JSON_DEFINE_CODEC(project::StudioRecordingStatus);
RIX_JSON_DEFINE_CODEC(project::MultipleSegments);
RIX_JSON_DEFINE_CODEC(project::StudioRecordingMeta);
RIX_JSON_DEFINE_CODEC(project::InstantInProgress);
RIX_JSON_DEFINE_CODEC(project::InstantFailed);
RIX_JSON_DEFINE_CODEC(project::InstantComplete);
RIX_JSON_DEFINE_CODEC(project::InstantRecordingMeta);
RIX_JSON_DEFINE_CODEC(project::RecordingMetaInner);
RIX_JSON_DEFINE_CODEC(project::RecordingPlatform);
RIX_JSON_DEFINE_CODEC(project::RecordingMeta);
RIX_JSON_DEFINE_CODEC(project::SharingMeta);
RIX_JSON_DEFINE_CODEC(project::S3UploadMeta);
RIX_JSON_DEFINE_CODEC(project::VideoUploadInfo);
RIX_JSON_DEFINE_CODEC(project::UploadMultipart);
RIX_JSON_DEFINE_CODEC(project::UploadSinglePart);
RIX_JSON_DEFINE_CODEC(project::UploadSegment);
RIX_JSON_DEFINE_CODEC(project::UploadFailed);
RIX_JSON_DEFINE_CODEC(project::UploadMeta);

}  // namespace rix::json
