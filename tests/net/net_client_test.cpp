// The network client on its own: what it refuses before and outside a
// session. The session itself is tested against the real server
// (tests/server).
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "net/net_client.h"

namespace {

// Every test starts with a fresh identity and a client created for it, owned through
// ktr_net_client_ptr.
class Client : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(ktr_client_identity_generate(&identity_), 0);
        ASSERT_EQ(ktr_net_client_create(&client_, &identity_), 0);
    }
    ktr_client_identity_t identity_;
    ktr_net_client_ptr client_;
};

TEST_F(Client, StartsIdleAndAnswersAccessorsWithNothing) {
    ktr_net_client_t* c = client_.get();
    EXPECT_EQ(ktr_net_client_state(c), KTR_NET_IDLE);
    // A null client is reported as idle rather than failing.
    EXPECT_EQ(ktr_net_client_state(nullptr), KTR_NET_IDLE);
    EXPECT_EQ(ktr_net_client_welcome(c), nullptr);
    EXPECT_EQ(ktr_net_client_self_entity_id(c), 0u);
    std::array<char, 8> name{'x'};
    // With no welcome yet, the name comes back empty: the length is zero and a terminating zero
    // overwrites the 'x' in the first byte.
    EXPECT_EQ(ktr_net_client_welcome_name(c, name), 0u);
    EXPECT_EQ(name[0], '\0');
    std::array<uint8_t, 16> key{};
    EXPECT_EQ(ktr_net_client_voice_key(c, key), -1);
    const ktr_input_command_t cmd{};
    // Outside a session, each send is refused with -1, and draining yields no messages.
    EXPECT_EQ(ktr_net_client_send_input(c, std::span(&cmd, 1)), -1);
    EXPECT_EQ(ktr_net_client_send_post_handshake(c, KTR_MSG_CHAT_SEND, 0, true, {}), -1);
    EXPECT_EQ(ktr_net_client_send_mute_talker(c, 1, 5), -1);
    std::array<ktr_net_msg_t, 4> msgs{};
    EXPECT_EQ(ktr_net_client_drain(c, msgs), 0u);
    ktr_net_client_pump(c, 0);  // no host yet: nothing happens
    EXPECT_EQ(ktr_net_client_state(c), KTR_NET_IDLE);
}

TEST_F(Client, NameIsCutToTwentyFourBytesAndGenderKeptInRange) {
    ktr_net_client_t* c = client_.get();
    ktr_net_client_set_display_name(c, std::string(30, 'n'));
    // A 30-byte name is stored as its first 24 bytes, still zero-terminated, as the string
    // comparison shows.
    EXPECT_EQ(c->display_name_len, 24u);
    EXPECT_EQ(std::string(c->display_name), std::string(24, 'n'));
    for (int g : {0, 2}) {
        ktr_net_client_set_gender(c, g);
        EXPECT_EQ(c->gender, g);
    }
    // Values outside the accepted range, here -1, 3 and 200, are stored as 0, not clamped to the
    // nearest end.
    for (int g : {-1, 3, 200}) {
        ktr_net_client_set_gender(c, g);
        EXPECT_EQ(c->gender, 0) << g;
    }
}

TEST_F(Client, ConnectOnlyFromIdleAndDisconnectBeforeTheLinkIsUp) {
    ktr_net_client_t* c = client_.get();
    EXPECT_EQ(ktr_net_client_connect(c, nullptr, 7777), -1);
    EXPECT_EQ(ktr_net_client_connect(c, "", 7777), -1);
    EXPECT_EQ(ktr_net_client_state(c), KTR_NET_IDLE);
    // Connecting only starts the attempt, so it succeeds and moves to CONNECTING even with nothing
    // listening on the port. A second connect while not idle returns -1.
    ASSERT_EQ(ktr_net_client_connect(c, "127.0.0.1", 9), 0);
    EXPECT_EQ(ktr_net_client_state(c), KTR_NET_CONNECTING);
    EXPECT_EQ(ktr_net_client_connect(c, "127.0.0.1", 9), -1) << "one connection at a time";
    // Nobody answered yet: the peer is reset at once, and no disconnect
    // event will ever come to finish a CLOSING state.
    ktr_net_client_disconnect(c, KTR_BYE_NORMAL);
    EXPECT_EQ(ktr_net_client_state(c), KTR_NET_IDLE);
    // Clearing the peer pointer too lets the next connect start from scratch.
    EXPECT_EQ(c->peer, nullptr);
    ASSERT_EQ(ktr_net_client_connect(c, "127.0.0.1", 9), 0) << "idle again, so it may connect again";
}

TEST(ClientCreate, NeedsAnIdentity) {
    ktr_net_client_ptr client;
    // Without an identity no client is made and the output stays null. A null output is refused as
    // well.
    EXPECT_EQ(ktr_net_client_create(&client, nullptr), -1);
    EXPECT_EQ(client, nullptr);
    ktr_client_identity_t identity;
    ASSERT_EQ(ktr_client_identity_generate(&identity), 0);
    EXPECT_EQ(ktr_net_client_create(nullptr, &identity), -1);
}

}  // namespace
