// Output formatters: packers from working values into pixel buffers.

#include "kro_xform.h"

extern "C" {

// Rows are scanned in order; the first whose type matches wins.
static const _kroFormatters16Row OutputFormatters16[] = {
    {0, 0, NULL},
};

static const _kroFormattersFloatRow OutputFormattersFloat[] = {
    {0, 0, NULL},
};

const _kroFormatters16Row* _kroStockOutputFormatters16(uint32_t* count)
{
    *count = 0;
    return OutputFormatters16;
}

const _kroFormattersFloatRow* _kroStockOutputFormattersFloat(uint32_t* count)
{
    *count = 0;
    return OutputFormattersFloat;
}

} // extern "C"
