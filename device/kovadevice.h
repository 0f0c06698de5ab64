// The one way the window and the threads reach the crate and the module: the C API's
// operations as virtual methods, so tests can put an in-process fake in place of the libraries.
#pragma once

#include "kovalib/kova8api.h"
#include "kovalib/kovaapi.h"

#include <cstdint>

// Each method mirrors one library function by name and parameters and returns a plain integer that
// the caller must interpret; the window's CloseModule, for one, treats 0 from KOVA8_IsOpened as an
// open module.
class TKovaDevice {
public:
    // Virtual so that a device held through a TKovaDevice pointer, such as the production device
    // the window creates when given none, is destroyed as its own type.
    virtual ~TKovaDevice() = default;

    virtual std::int32_t KOVA_Init(KovaCrateConnection *crate) = 0;
    virtual std::int32_t KOVA_Open(KovaCrateConnection *crate) = 0;
    virtual std::int32_t KOVA_Close(KovaCrateConnection *crate) = 0;
    // Both fill caller buffers whose size this interface does not carry, so the caller must supply
    // as many entries as the library writes.
    virtual std::int32_t KOVA_GetCrates(KovaCrateConnection *crate, std::uint8_t *serials) = 0;
    virtual std::int32_t KOVA_GetCrateModules(KovaCrateConnection *crate, std::uint16_t *ids) = 0;

    virtual std::int32_t KOVA8_Init(Kova8Descriptor *module) = 0;
    // The server is given as a 32-bit address and a 16-bit port, the crate by its serial text and
    // the module by its slot number, together with a firmware file name.
    virtual std::int32_t KOVA8_Open(Kova8Descriptor *module, std::uint32_t serverAddress,
                                    std::uint16_t serverPort, const char *crateSerial,
                                    std::int32_t slot, const char *firmwareFile) = 0;
    // Returns a status, not a bool: the window closes the module only when this returns 0.
    virtual std::int32_t KOVA8_IsOpened(Kova8Descriptor *module) = 0;
    virtual std::int32_t KOVA8_Close(Kova8Descriptor *module) = 0;
    // The only call here that takes no descriptor and the only one that returns an unsigned value.
    virtual std::uint32_t KOVA8_CreateLChannel2(std::uint32_t channel, std::uint32_t rangeCode,
                                                std::uint32_t flags) = 0;
    virtual std::int32_t KOVA8_SetADC(Kova8Descriptor *module) = 0;
    virtual std::int32_t KOVA8_Start(Kova8Descriptor *module) = 0;
    virtual std::int32_t KOVA8_Stop(Kova8Descriptor *module) = 0;
    virtual std::int32_t KOVA8_Recv(Kova8Descriptor *module, std::uint32_t *data,
                                    std::uint32_t *timeMarks, std::uint32_t words,
                                    std::uint32_t timeoutMs) = 0;
    virtual std::int32_t KOVA8_ProcessData(Kova8Descriptor *module, const std::uint32_t *raw,
                                           double *values, std::int32_t *count,
                                           std::int32_t volts) = 0;
    // Both address and length are 16-bit, so a single call can ask for at most 65535 bytes.
    virtual std::int32_t KOVA8_ReadEeprom(Kova8Descriptor *module, std::uint16_t address,
                                          std::uint8_t *buffer, std::uint16_t length) = 0;
};

// The production device: forwards every call to the crate and module libraries.
class TKovaApiDevice : public TKovaDevice {
public:
    std::int32_t KOVA_Init(KovaCrateConnection *crate) override;
    std::int32_t KOVA_Open(KovaCrateConnection *crate) override;
    std::int32_t KOVA_Close(KovaCrateConnection *crate) override;
    std::int32_t KOVA_GetCrates(KovaCrateConnection *crate, std::uint8_t *serials) override;
    std::int32_t KOVA_GetCrateModules(KovaCrateConnection *crate, std::uint16_t *ids) override;

    std::int32_t KOVA8_Init(Kova8Descriptor *module) override;
    std::int32_t KOVA8_Open(Kova8Descriptor *module, std::uint32_t serverAddress,
                            std::uint16_t serverPort, const char *crateSerial, std::int32_t slot,
                            const char *firmwareFile) override;
    std::int32_t KOVA8_IsOpened(Kova8Descriptor *module) override;
    std::int32_t KOVA8_Close(Kova8Descriptor *module) override;
    std::uint32_t KOVA8_CreateLChannel2(std::uint32_t channel, std::uint32_t rangeCode,
                                        std::uint32_t flags) override;
    std::int32_t KOVA8_SetADC(Kova8Descriptor *module) override;
    std::int32_t KOVA8_Start(Kova8Descriptor *module) override;
    std::int32_t KOVA8_Stop(Kova8Descriptor *module) override;
    std::int32_t KOVA8_Recv(Kova8Descriptor *module, std::uint32_t *data, std::uint32_t *timeMarks,
                            std::uint32_t words, std::uint32_t timeoutMs) override;
    std::int32_t KOVA8_ProcessData(Kova8Descriptor *module, const std::uint32_t *raw,
                                   double *values, std::int32_t *count,
                                   std::int32_t volts) override;
    std::int32_t KOVA8_ReadEeprom(Kova8Descriptor *module, std::uint16_t address,
                                  std::uint8_t *buffer, std::uint16_t length) override;
};
