/*
 * Boils the generated body, four seconds of animation and rendering, and a simulated rope down to
 * one hash. The model is hashed first and then drives a core, whose state is rendered after each
 * tick, with the dots and hot axons of every frame going into the same hash. Seeds, time steps and
 * inputs are constants, so equal code should give equal digits. The order of the additions is part
 * of the result.
 */
#include "companion/tests/avatar/digest.hpp"

#include "companion/avatar/companion.hpp"
#include "companion/avatar/render.hpp"
#include "companion/cable/physics.hpp"
#include "companion/standin/avatar.hpp"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

namespace avatar::testing {

namespace {

// 64-bit FNV-1a: XOR the byte in first, then multiply; the product wraps as unsigned arithmetic
// does.
struct Fnv {
    uint64_t value = 0xcbf29ce484222325ull;

    void bytes(const void* data, size_t size)
    {
        const auto* p = static_cast<const unsigned char*>(data);
        for (size_t i = 0; i < size; ++i) {
            value ^= p[i];
            value *= 0x100000001b3ull;
        }
    }
    // Hashes the object's bytes as they lie in memory, so a type with padding would bring in
    // unspecified bytes. Vec3 and Point2 have overloads that go member by member.
    template <typename T> void add(const T& v) { bytes(&v, sizeof v); }
    void add(geometry::Vec3 v)
    {
        add(v.x);
        add(v.y);
        add(v.z);
    }
    void add(render::Point2 p)
    {
        add(p.x);
        add(p.y);
    }
};

} // namespace

std::string avatar_digest()
{
    Fnv fnv;
    const model::AvatarModel model = standin::avatar::model();
    for (const auto& bone : model.bones) {
        fnv.bytes(bone.name.data(), bone.name.size());
        fnv.add(bone.head);
        fnv.add(bone.tail);
    }
    for (const auto& point : model.points) {
        fnv.add(point.weights);
        fnv.add(point.position);
        fnv.add(point.normal);
        fnv.add(point.joints);
        fnv.add(point.channels);
        fnv.add(point.key);
    }
    for (const auto& neuron : model.neurons) {
        fnv.add(neuron.position);
        fnv.add(neuron.band);
        fnv.add(neuron.region);
        fnv.add(neuron.side);
    }
    for (const auto& axon : model.axons) {
        fnv.add(axon.ends);
        fnv.add(axon.c1);
        fnv.add(axon.c2);
    }

    auto core = companion::CompanionCore::create(model, 0x5EEDA7A7, false, false, false);
    core->following = true;
    core->laid_out = true;
    render::DrawList list;
    render::Framing framing { { 0, 0 }, { 480, 640 }, { 0, 0.94f, 0 }, 2, 30, 5 };
    const companion::Gesture gestures[] = { companion::Gesture::Editing, companion::Gesture::Running,
        companion::Gesture::Thinking, companion::Gesture::Error };
    for (int frame = 0; frame < 240; ++frame) {
        // 240 frames at 60 a second give each of the four gestures one second; the last request
        // comes at frame 180, index 3.
        if (frame % 60 == 0)
            core->animator.request(gestures[frame / 60]);
        core->tick(companion::Rate::full(), 1.0f / 60.0f);
        render::build(list,
            { model, core->rig, core->cache, core->pose, core->neural, core->nerve_pulses,
                core->heart_pulses },
            framing, render::Detail::a(),
            { std::nullopt, std::nullopt, 0xD97757, core->flash, core->energy });
        for (const auto& dot : list.dots) {
            fnv.add(dot.pos);
            fnv.add(dot.diameter);
            fnv.add(dot.rgba);
        }
        for (const auto& line : list.hot_axons) {
            fnv.add(line.first);
            fnv.add(line.second);
        }
    }

    auto rope = cable::physics::Rope::between({ 100, 200 }, { 900, 260 });
    rope.grab = { { 10, { 300, 500 } } };
    // Two seconds with both ends fixed and a grab in place throughout.
    for (int step = 0; step < 120; ++step)
        rope.step(1.0f / 60.0f, { 100, 200 }, { 900, 260 });
    for (const auto& point : rope.points) {
        fnv.add(point.position.x);
        fnv.add(point.position.y);
    }

    // 16 digits and the terminator; the zero padding keeps the length constant for small values.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", (unsigned long long)fnv.value);
    return text;
}

} // namespace avatar::testing
