// Time sync: see time_sync.h.
#include "net/time_sync.h"

#include <utility>

namespace {

// Keeps the low 32 bits of v and reads them as a signed value, so sums and differences wrap the
// way the 32-bit clocks do.
int32_t wrap(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

}  // namespace

void ktr_time_sync_init(ktr_time_sync_t* sync) {
    if (!sync) return;
    sync->samples.fill(0);
    sync->count = 0;
    sync->next = 0;
    sync->offset_ms = 0;
}

void ktr_time_sync_record_pong(ktr_time_sync_t* sync, uint32_t sent_ms, uint32_t recv_ms, int32_t server_ms) {
    if (!sync) return;
    // The server read its clock about halfway through the round trip.
    const int32_t rtt = wrap(int64_t{recv_ms} - sent_ms);
    const int32_t midpoint = wrap(int64_t{sent_ms} + rtt / 2);
    sync->samples[sync->next] = wrap(int64_t{server_ms} - midpoint);
    sync->next = static_cast<uint8_t>((sync->next + 1) % KTR_TIME_SYNC_SAMPLES);
    if (sync->count < KTR_TIME_SYNC_SAMPLES) ++sync->count;

    // Insertion sort of at most four samples.
    std::array<int32_t, KTR_TIME_SYNC_SAMPLES> sorted = sync->samples;
    for (int i = 1; i < sync->count; ++i)
        for (int j = i; j > 0 && sorted[j - 1] > sorted[j]; --j) std::swap(sorted[j - 1], sorted[j]);
    const int mid = sync->count / 2;
    if (sync->count % 2 == 1) {
        sync->offset_ms = sorted[mid];
    } else {
        const int32_t lower = sorted[mid - 1], upper = sorted[mid];
        // With an even count the two middle samples are averaged, rounding toward the lower one.
        // Offsets 10 and 13 give 10 + 3/2 = 11. The wrapped difference avoids overflowing on
        // far-apart values.
        sync->offset_ms = wrap(int64_t{lower} + wrap(int64_t{upper} - lower) / 2);
    }
}

int32_t ktr_time_sync_offset_ms(const ktr_time_sync_t* sync) { return sync ? sync->offset_ms : 0; }
