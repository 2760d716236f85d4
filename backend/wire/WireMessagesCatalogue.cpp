// The codec's instances for the catalogue read (declared at the end of
// WireCodec.h).

#include "backend/wire/WireCodec.h"

namespace zirv::wire {

#define ZIRV_WIRE_CODEC_INSTANCE_(T) ZIRV_WIRE_CODEC_OF(, ::zirv::T)
ZIRV_WIRE_CATALOGUE_MESSAGES(ZIRV_WIRE_CODEC_INSTANCE_)
#undef ZIRV_WIRE_CODEC_INSTANCE_

} // namespace zirv::wire
