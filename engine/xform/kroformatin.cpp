// Input formatters: unpackers from pixel buffers into working values.

#include "kro_xform.h"

extern "C" {

// Rows are scanned in order; the first whose type matches wins.
static const _kroFormatters16Row InputFormatters16[] = {
    {0, 0, NULL},
};

static const _kroFormattersFloatRow InputFormattersFloat[] = {
    {0, 0, NULL},
};

const _kroFormatters16Row* _kroStockInputFormatters16(uint32_t* count)
{
    *count = 0;
    return InputFormatters16;
}

const _kroFormattersFloatRow* _kroStockInputFormattersFloat(uint32_t* count)
{
    *count = 0;
    return InputFormattersFloat;
}

} // extern "C"
