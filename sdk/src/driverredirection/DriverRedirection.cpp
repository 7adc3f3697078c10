#include "DriverRedirection.h"

#include "tracery.h"

int CDriverRedirection::OnDataChannel(const uint8_t* data, size_t size) {
    (void)data;
    (void)size;
    LOG_TRACE("data channel module %d dropped: no handler", 0x0C);
    return 0;
}
