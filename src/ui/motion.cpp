/*
 * Keeps recent button presses with their times, from which the strength of a flash is worked out
 * on demand, and turns an environment variable into the application's reduced-motion setting.
 */
#include "ui/motion.hpp"

#include "gui/core/app.hpp"

#include <cstdlib>
#include <cstring>
#include <utility>

namespace ui::motion {
namespace {

struct Press {
    std::string_view key;
    platform::time::Instant at;
};

// One entry per key, only presses younger than the flash survive the next press.
thread_local std::vector<Press> t_presses;

} // namespace

void press(std::string_view key, platform::time::Instant now)
{
    // Removing the key's older press as well lets `flash` stop at the first match and still find
    // the latest press.
    std::erase_if(t_presses, [&](const Press& entry) {
        return entry.key == key || now.duration_since(entry.at) >= FLASH_DURATION;
    });
    t_presses.push_back({ key, now });
}

float flash(std::string_view key, platform::time::Instant now)
{
    auto found = std::find_if(
        t_presses.begin(), t_presses.end(), [&](const Press& entry) { return entry.key == key; });
    if (found == t_presses.end())
        return 0.0f;
    auto elapsed = now.duration_since(found->at);
    // Old entries go only with a later press or `forget_presses`, so an expired one can still be
    // found here.
    if (elapsed >= FLASH_DURATION)
        return 0.0f;
    float fraction = std::chrono::duration<float>(elapsed).count()
        / std::chrono::duration<float>(FLASH_DURATION).count();
    // At 150 ms the fraction is 0.5, x is 0.5 and the result 0.125.
    float x = 1.0f - std::min(fraction, 1.0f);
    return (x * x * x - 1.0f) + 1.0f;
}

void forget_presses()
{
    t_presses.clear();
}

ReducedMotion reduced_motion_from_environment()
{
    const char* value = std::getenv("ORVILAN_REDUCE_MOTION");
    if (value != nullptr && std::strcmp(value, "1") == 0)
        return ReducedMotion::Always;
    if (value != nullptr && std::strcmp(value, "0") == 0)
        return ReducedMotion::Never;
    return ReducedMotion::FollowSystem;
}

bool reduces_motion(ReducedMotion preference)
{
    return preference == ReducedMotion::Always;
}

void follow_system(gui::App& app)
{
    app.set_reduced_motion(reduces_motion(reduced_motion_from_environment()));
}

} // namespace ui::motion
