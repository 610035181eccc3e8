// The JSON readers and writers of the records of cursor.json.
// Compiled here once; every other file calls them (rix/json/compiled.h).

#include "rix/json/compiled_definitions.h"
#include "rix/project/cursor_json.h"

namespace rix::json {

RIX_JSON_DEFINE_CODEC(project::CursorMoveEvent);
RIX_JSON_DEFINE_CODEC(project::CursorClickEvent);
RIX_JSON_DEFINE_CODEC(project::CursorEvents);

}  // namespace rix::json
