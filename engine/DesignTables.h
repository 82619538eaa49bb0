#pragma once

#include <cstdint>

namespace lyrelle
{

/** Number of table slots: one per course note, MIDI notes 43 to 86 (slot = note - 43). */
constexpr int designSlotCount = 44;

/** Inharmonicity coefficient B of the strings of each slot: partial n of a
    string of nominal frequency f sounds at n f sqrt(1 + B n^2). */
extern const double stringInharmonicity[designSlotCount];

/** Dispersion sections run by strings 0 to 2 and the fourth string of each slot. */
extern const std::int32_t dispersionSectionCount[designSlotCount];

/** Section k's pole frequency and bandwidth, in multiples of the string's
    frequency; entries from dispersionSectionCount[slot] on are 0. Fitted by
    tools/fit_dispersion, which also regenerates DesignTables.cpp. */
extern const float dispersionRatio[designSlotCount][16];
extern const float dispersionBandwidth[designSlotCount][16];

/** Wave impedance of a course's strings per Hz, before the register taper. */
constexpr double bridgeImpedanceScaleBass = 0.002355252012396268;   // notes below 60
constexpr double bridgeImpedanceScaleTreble = 0.001598065351028056; // notes 60 and up

/** The two mallets, picked by the parity of the strike count (even, odd). */
constexpr double malletMass[2] = { 0.0011, 0.00092 };
constexpr double malletStiffnessFactor[2] = { 1.15, 0.9 };

} // namespace lyrelle
