/*
 * Gives progress windows one common layout, in which only the dialog id, the title and the group
 * caption vary.
 */
#pragma once

#include "platform/ui/DialogTemplate.h"

// The layout the progress windows share: a group box (1031) around a bar (1029) and a text (1030).
struct ProgressWindowTemplate {
    static constexpr int kGroup = 1031;
    static constexpr int kProgress = 1029;
    static constexpr int kText = 1030;

    // Bar and text start empty; the dialog fills them through the ids above. The template has no
    // button, so a dialog using it must arrange its own closing.
    static platform::ui::DialogTemplate make(int id, const char* title, const char* group) {
        using namespace platform::ui;
        return {.id = id,
                .title = title,
                .width = 220,
                .height = 60,
                .controls = {
                    {ControlKind::GroupBox, kGroup, group, {7, 4, 206, 49}, 0},
                    {ControlKind::ProgressBar, kProgress, "", {15, 16, 190, 12}, 0},
                    {ControlKind::Static, kText, "", {15, 34, 190, 10}, 0},
                }};
    }
};
