/* Numbers the crate and module libraries share with the crate server and the window: each is
   defined here only. Plain C, so the libraries' C headers and the server can both include it. */
#ifndef KOVA_KOVADEFS_H
#define KOVA_KOVADEFS_H

#define KOVA_SERVER_ADDRESS 0x7F000001u /* 127.0.0.1, first octet most significant */
#define KOVA_SERVER_PORT 11111u
#define KOVA_MAX_CRATES 16
#define KOVA_MAX_SLOTS 16
#define KOVA_SERIAL_SIZE 16 /* a crate serial: 15 characters and the NUL */

#define KOVA8_MODULE_ID 0xD4D4u
#define KOVA8_DESCRIPTOR_SIZE 1220u
#define KOVA8_MAX_CHANNELS 8
#define KOVA8_RANGE_COUNT 8 /* range codes 0-7 */
#define KOVA8_EEPROM_SIZE 1024u
#define KOVA8_FIRMWARE_FILE "KOVA8.bio" /* the DSP image, looked up in the current folder */

#endif
