// Time sync: the offset between the client's monotonic clock and the
// server's timeline, estimated from PING/PONG round trips. Each answered PING
// gives one sample (server time minus the midpoint of the round trip); the
// offset is the median of the last four samples, which shrugs off one slow
// round trip. All arithmetic is 32-bit signed and wraps, like the clocks on
// the wire.
#pragma once

#include <array>
#include <cstdint>

inline constexpr uint8_t KTR_TIME_SYNC_SAMPLES = 4;

struct ktr_time_sync_t {
    std::array<int32_t, KTR_TIME_SYNC_SAMPLES> samples;  // a ring
    uint8_t count;                                       // 0..4
    uint8_t next;                                        // ring slot for the next sample
    int32_t offset_ms;                                   // the current estimate
};

void ktr_time_sync_init(ktr_time_sync_t* sync);
// One round trip: sent_ms is the PING's own time, recv_ms the client's time
// when the PONG was handled, server_ms what the PONG carried.
void ktr_time_sync_record_pong(ktr_time_sync_t* sync, uint32_t sent_ms, uint32_t recv_ms, int32_t server_ms);
// The estimate (0 for a null record): server time = client ms + offset.
int32_t ktr_time_sync_offset_ms(const ktr_time_sync_t* sync);
