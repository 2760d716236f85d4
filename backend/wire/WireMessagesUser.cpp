// The codec's instances for the user-data read, upload and forced download (declared at the end of
// WireCodec.h).

#include "backend/wire/WireCodec.h"

namespace zirv::wire {

#define ZIRV_WIRE_CODEC_INSTANCE_(T) ZIRV_WIRE_CODEC_OF(, ::zirv::T)
ZIRV_WIRE_USER_MESSAGES(ZIRV_WIRE_CODEC_INSTANCE_)
#undef ZIRV_WIRE_CODEC_INSTANCE_

} // namespace zirv::wire
