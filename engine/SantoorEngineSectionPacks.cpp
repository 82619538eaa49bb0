#include "engine/SantoorEngine.h"

#include <algorithm>
#include <cmath>
#include <xmmintrin.h>

namespace lyrelle
{

namespace
{
// A resonating course runs only its string 0; a struck one its three strings and the fourth.
template <typename Visit>
void forEachSectionLoop(SantoorEngine::Course& course, Visit&& visit)
{
    const int strings = course.struck ? 3 : 1;
    for (int i = 0; i < strings; ++i)
        visit(course.strings[i], i);
    if (course.struck)
        visit(course.fourth, 3);
}
} // namespace

void SantoorEngine::gatherSectionPacks()
{
    for (auto& course : courses)
        std::fill(std::begin(course.sectionSlot), std::end(course.sectionSlot), std::int16_t { -1 });

    sectionPackCount = 0;
    std::fill(std::begin(packsWithMoreSections), std::end(packsWithMoreSections), 0);

    // Packs are filled from the longest chains down, so the packs that still run
    // section k always form a prefix of the list.
    for (int count = Waveguide::maxSections; count >= 1; --count)
    {
        int lane = 4;
        for (int k = 0; k < tuning.courseCount; ++k)
        {
            Course& course = courses[k];
            if (! course.active)
                continue;

            forEachSectionLoop(course, [&](Waveguide& loop, int index)
            {
                if (loop.sectionCount != count)
                    return;
                if (lane == 4)
                {
                    SectionPack& pack = sectionPacks[sectionPackCount++];
                    std::fill(std::begin(pack.loops), std::end(pack.loops), nullptr);
                    pack.count = count;
                    for (int s = 0; s < count; ++s)
                        for (int l = 0; l < 4; ++l)
                            pack.a1[s][l] = pack.a2[s][l] = pack.x1[s][l] = pack.x2[s][l] = pack.y1[s][l] = pack.y2[s][l] = 0.0f;
                    std::fill(std::begin(pack.io), std::end(pack.io), 0.0f);
                    lane = 0;
                }
                const int p = sectionPackCount - 1;
                SectionPack& pack = sectionPacks[p];
                pack.loops[lane] = &loop;
                for (int s = 0; s < count; ++s)
                {
                    const Waveguide::Section& sec = loop.sections[s];
                    pack.a1[s][lane] = sec.a1;
                    pack.a2[s][lane] = sec.a2;
                    pack.x1[s][lane] = sec.x1;
                    pack.x2[s][lane] = sec.x2;
                    pack.y1[s][lane] = sec.y1;
                    pack.y2[s][lane] = sec.y2;
                }
                course.sectionSlot[index] = static_cast<std::int16_t>(p * 4 + lane);
                ++lane;
            });
        }
        for (int s = 0; s < count; ++s)
            packsWithMoreSections[s] = sectionPackCount;
    }
}

void SantoorEngine::scatterSectionPacks()
{
    for (int p = 0; p < sectionPackCount; ++p)
    {
        const SectionPack& pack = sectionPacks[p];
        for (int lane = 0; lane < 4; ++lane)
        {
            Waveguide* loop = pack.loops[lane];
            if (loop == nullptr)
                continue;
            for (int s = 0; s < pack.count; ++s)
            {
                Waveguide::Section& sec = loop->sections[s];
                sec.x1 = pack.x1[s][lane];
                sec.x2 = pack.x2[s][lane];
                sec.y1 = pack.y1[s][lane];
                sec.y2 = pack.y2[s][lane];
            }
        }
    }
    sectionPackCount = 0;
    for (auto& course : courses)
        std::fill(std::begin(course.sectionSlot), std::end(course.sectionSlot), std::int16_t { -1 });
}

} // namespace lyrelle
