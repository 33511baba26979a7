// What the frame renderer reads of the core beyond the channel layout and the
// media list: what the blend, colour and world commands and the timeline set
// for the output. Written under the channel-layout lock, read by the frame
// under it (the info text has its own lock).
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "core/FrameDue.h"

// One solid rectangle painted into the background pictures: colour bytes red,
// green, blue, spare; corners in frame units (0..1).
struct BackgroundRegion {
    uint8_t color[4] = {};
    float x0 = 0.0f;
    float y0 = 0.0f;
    float x1 = 0.0f;
    float y1 = 0.0f;
};

// Set in the environment of a server that its predecessor started again (a
// restart command, the hourly restart, the watchdog): its wall stays black
// until its show arrives instead of showing the idle screen's address.
inline constexpr char kRestartedEnv[] = "SOLVANE_RESTARTED";

struct CoreRenderState {
    // Display flags of the output: bit 0 scene pass and media, bit 1
    // adjustment overlay, bit 2 grid-line overlay.
    static constexpr uint32_t kFlagScene = 1;
    static constexpr uint32_t kFlagAdjust = 2;
    static constexpr uint32_t kFlagGridLines = 4;
    uint32_t displayFlags = kFlagScene;

    // Background-colour selector and value; selector 5 fills every channel
    // with the colour whose red, green, blue are the value's bytes 0, 1, 2.
    static constexpr int32_t kSolidColour = 5;
    int32_t backgroundSelector = -1;
    int32_t backgroundValue = -1;

    int32_t mattingEnabled = 0;        // draw the matting picture
    int32_t dynamicReloadDone = 0;     // the timeline's dynamic reload has run
    int32_t regionsOn = 0;             // paint the regions into the background pictures
    std::vector<BackgroundRegion> regions;
    uint8_t gridLineColor[3] = {255, 255, 255};  // the test pattern's ordinary lines

    // The text of the info overlay shown while no media is loaded.
    void SetInfoText(const std::string& text) {
        std::lock_guard lock(m_textLock);
        if (m_infoText == text) return;
        m_infoText = text;
        core::NotePictureChange();
    }
    std::string InfoText() const {
        std::lock_guard lock(m_textLock);
        return m_infoText;
    }

    // A server that restarted itself shows nothing of the idle screen (its
    // background picture, its address) until its show arrives: the wall
    // belongs to the audience.
    // Held from the start in a process its predecessor started again,
    // however early its window draws.
    CoreRenderState() {
        const bool restarted = std::getenv(kRestartedEnv) != nullptr;
        m_idleHeld.store(restarted);
        m_addressHeld.store(restarted);
    }
    void HoldIdleScreen(bool held) {
        const bool wasHeld = m_idleHeld.exchange(held);
        const bool addressWas = held ? m_addressHeld.exchange(true) : true;
        if (wasHeld != held || !addressWas) core::NotePictureChange();
    }
    // A server about to start again holds it until it ends: its last frames,
    // with the show taken down, must not show the address either.
    void HoldIdleScreenToTheEnd() {
        if (!m_idleHeldToEnd.exchange(true)) core::NotePictureChange();
    }
    // This process is about to be started again: its loop ends for that.
    bool EndingForRestart() const { return m_idleHeldToEnd.load(); }
    bool IdleScreenHeld() const { return m_idleHeld.load() || m_idleHeldToEnd.load(); }
    // The address lines are for a server started by hand: one that started
    // itself again never shows them, whatever its media list goes through
    // while it starts.
    bool AddressHeld() const { return m_addressHeld.load() || m_idleHeldToEnd.load(); }

private:
    std::atomic<bool> m_idleHeld{false};
    std::atomic<bool> m_idleHeldToEnd{false};
    std::atomic<bool> m_addressHeld{false};
    mutable std::mutex m_textLock;
    std::string m_infoText;
};
