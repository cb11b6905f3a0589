// The left button as the pointer sampler sees it: physical button numbers through the
// pointer's button mapping, by table; and on the test desktop, with a left-handed
// mapping set the way a user sets it (xmodmap), restored afterwards.
#include "platform/PointerSampler.h"
#include "platform/linux/X11ButtonMapping.h"

#include <gtest/gtest.h>
#include <QProcess>
#include <QStringList>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using ombrix::platform::PointerSampler;
using ombrix::platform::x11::logicalButton;

TEST(X11ButtonMapping, PhysicalButtonsThroughTheMapping)
{
    const std::vector<uint8_t> identity { 1, 2, 3, 4, 5, 6, 7 };
    const std::vector<uint8_t> leftHanded { 3, 2, 1, 4, 5, 6, 7 };
    const std::vector<uint8_t> leftOff { 0, 2, 3 };
    const struct {
        const std::vector<uint8_t> *mapping;
        uint32_t physical;
        uint32_t logical;
    } cases[] = {
        { &identity, 1, 1 },
        { &identity, 3, 3 },
        { &leftHanded, 1, 3 },
        { &leftHanded, 3, 1 },
        { &leftHanded, 2, 2 },
        { &leftHanded, 7, 7 },
        { &leftHanded, 9, 9 }, // beyond the mapping: as numbered
        { &leftOff, 1, 0 }, // turned off
        { &leftOff, 0, 0 },
    };
    for (const auto &c : cases)
        EXPECT_EQ(logicalButton(c.physical, *c.mapping), c.logical)
            << "physical " << c.physical << " of " << c.mapping->size() << " mapped buttons";
    EXPECT_EQ(logicalButton(1, {}), 1u) << "no mapping read: buttons as numbered";
}

namespace {

void run(const char *program, const QStringList &arguments)
{
    EXPECT_EQ(QProcess::execute(QString::fromLatin1(program), arguments), 0)
        << program << " " << arguments.join(QLatin1Char(' ')).toStdString();
}

// Polls the sampler until it reports `down` or `within` passes; the last reading.
bool waitForLeft(PointerSampler &sampler, bool down, std::chrono::milliseconds within)
{
    const auto deadline = std::chrono::steady_clock::now() + within;
    bool seen = sampler.leftButtonDown();
    while (seen != down && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
        seen = sampler.leftButtonDown();
    }
    return seen;
}

// Puts the display's pointer mapping back as it was, whatever the test did.
class RestorePointerMapping {
public:
    RestorePointerMapping()
        : m_connection(xcb_connect(nullptr, nullptr))
    {
        std::unique_ptr<xcb_get_pointer_mapping_reply_t, decltype(&free)> reply(
            xcb_get_pointer_mapping_reply(m_connection, xcb_get_pointer_mapping(m_connection), nullptr), &free);
        if (reply) {
            const uint8_t *map = xcb_get_pointer_mapping_map(reply.get());
            m_mapping.assign(map, map + xcb_get_pointer_mapping_map_length(reply.get()));
        }
    }
    ~RestorePointerMapping()
    {
        if (!m_mapping.empty()) {
            std::unique_ptr<xcb_set_pointer_mapping_reply_t, decltype(&free)> reply(
                xcb_set_pointer_mapping_reply(m_connection,
                    xcb_set_pointer_mapping(m_connection, uint8_t(m_mapping.size()), m_mapping.data()), nullptr),
                &free);
            EXPECT_TRUE(reply && reply->status == XCB_MAPPING_STATUS_SUCCESS) << "pointer mapping not restored";
        }
        xcb_disconnect(m_connection);
    }
    bool valid() const { return !m_mapping.empty(); }

private:
    xcb_connection_t *m_connection;
    std::vector<uint8_t> m_mapping;
};

} // namespace

TEST(IntegrationPointerSampler, LeftButtonFollowsALeftHandedMapping)
{
    auto sampler = PointerSampler::createX11();
    ASSERT_TRUE(sampler);
    ASSERT_TRUE(sampler->startClickMonitor());
    RestorePointerMapping restore;
    ASSERT_TRUE(restore.valid());

    run("xdotool", { "mousedown", "1" });
    EXPECT_TRUE(waitForLeft(*sampler, true, 2s)) << "as numbered, physical 1 is the left button";
    run("xdotool", { "mouseup", "1" });
    EXPECT_FALSE(waitForLeft(*sampler, false, 2s));

    // Left-handed: the button under the right finger (physical 3) is the left one.
    run("xmodmap", { "-e", "pointer = 3 2 1" });
    run("xdotool", { "mousedown", "1" });
    EXPECT_FALSE(waitForLeft(*sampler, true, 400ms)) << "physical 1 is now the right button";
    run("xdotool", { "mouseup", "1" });
    run("xdotool", { "mousedown", "3" });
    EXPECT_TRUE(waitForLeft(*sampler, true, 2s));
    run("xdotool", { "mouseup", "3" });
    EXPECT_FALSE(waitForLeft(*sampler, false, 2s));

    // Back to right-handed: physical 1 is the left button again.
    run("xmodmap", { "-e", "pointer = 1 2 3" });
    run("xdotool", { "mousedown", "1" });
    EXPECT_TRUE(waitForLeft(*sampler, true, 2s));
    run("xdotool", { "mouseup", "1" });
    EXPECT_FALSE(waitForLeft(*sampler, false, 2s));
    sampler->stopClickMonitor();
}
