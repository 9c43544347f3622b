// Every header of the simulation and the wire in one translation unit: a name
// defined twice, or a header that needs another it does not include, fails here.
#include "base/asset_path.h"
#include "base/data_dir.h"
#include "base/version.h"
#include "base/wire_io.h"
#include "sim/combat.h"
#include "sim/dialogue.h"
#include "sim/entity_pool.h"
#include "sim/escape.h"
#include "sim/hunger.h"
#include "sim/infection.h"
#include "sim/inventory.h"
#include "sim/item_keys.h"
#include "sim/items.h"
#include "sim/map.h"
#include "sim/map_spawn.h"
#include "sim/map_tiles.h"
#include "sim/move.h"
#include "sim/npc.h"
#include "sim/npc_types.h"
#include "sim/player.h"
#include "sim/rng.h"
#include "sim/vec2.h"
#include "sim/world_time.h"
#include "sim/zombie.h"
#include "sim/zones.h"
#include "net/crypto.h"
#include "net/enet_host.h"
#include "net/handshake.h"
#include "net/identity.h"
#include "net/msg_control.h"
#include "net/msg_inventory.h"
#include "net/msg_play.h"
#include "net/net_client.h"
#include "net/net_clock.h"
#include "net/packet.h"
#include "net/time_sync.h"
#include "net/voice_frame.h"

#include <gtest/gtest.h>

TEST(Headers, SimulationAndWireShareOneInventoryShape) {
    EXPECT_EQ(KTR_INV_CELLS, KTR_INV_COLUMNS * KTR_INV_ROWS);
    EXPECT_EQ(static_cast<int>(KTR_ENTITY_ITEM), 4);
}
