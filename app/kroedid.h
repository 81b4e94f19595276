/*
 * Pravelle: reading a display's EDID block (VESA E-EDID 1.3/1.4 base block of 128 bytes): the maker's
 * three-letter code, the product code, the serial number and the display-name and serial-text
 * descriptors. Qt-free.
 */
#ifndef KROEDID_H
#define KROEDID_H

#include <stddef.h>
#include <stdint.h>

#include "kro.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    char manufacturer[4];   /* PNP ID, three capitals and NUL */
    uint16_t productCode;
    uint32_t serialNumber;  /* 0 when not given */
    char name[14];          /* display-name descriptor (0xFC), without its 0x0A terminator and padding */
    char serialText[14];    /* serial-number descriptor (0xFF), likewise; empty when absent */
} kroxEDIDInfo;

/* Parses the base block: FALSE for fewer than 128 bytes, a wrong header or a bad checksum. */
kroBool kroxParseEDID(const uint8_t* data, size_t size, kroxEDIDInfo* info);

#ifdef __cplusplus
}
#endif

#endif
