#pragma once

// String-table texts that the start-up shows.
constexpr unsigned kProductNameText = 5204; // the caption of the program's message boxes
constexpr unsigned kNoPermissionText = 5001;
