// Draws the editor's header artwork, resources/artwork.jpg: a santoor seen at
// an angle from the player's side, its rows of bridges and strings, a carved
// rim, two rosette sound holes and a pair of mallets resting on the strings.
// Everything is drawn here from numbers; nothing is read. The same program
// gives the same picture (fixed seeds).
//
//   draw_artwork resources/artwork.jpg
//
// The editor shows the picture 1000 units wide over a band 404 units high
// whose lowest 70 units fade out: of the 1600 x 800 image that is rows 77 to
// 723, of which rows 77 to 611 show clearly. The instrument keeps inside those.

#include <juce_graphics/juce_graphics.h>

#include <cmath>
#include <iostream>
#include <vector>

namespace
{

constexpr int imageWidth = 1600;
constexpr int imageHeight = 800;

// Where the instrument must fit on the image (rows 77..611 show unfaded).
const juce::Rectangle<float> instrumentArea (110.0f, 104.0f, 1380.0f, 496.0f);

struct Vec3
{
    double x, y, z;
};

Vec3 operator+ (Vec3 a, Vec3 b) { return { a.x + b.x, a.y + b.y, a.z + b.z }; }
Vec3 operator- (Vec3 a, Vec3 b) { return { a.x - b.x, a.y - b.y, a.z - b.z }; }
Vec3 operator* (Vec3 a, double s) { return { a.x * s, a.y * s, a.z * s }; }

// The instrument in centimetres: x to the player's right, y away from the
// player, z up. The top is a trapezoid, long side towards the player.
constexpr double nearHalf = 46.0, farHalf = 27.0, depth = 38.0, height = 8.5;

double leftEdge (double y) { return -nearHalf + (nearHalf - farHalf) * y / depth; }
double rightEdge (double y) { return nearHalf - (nearHalf - farHalf) * y / depth; }

// A pinhole camera above and in front of the player's right, looking down at
// the instrument, then fitted to the picture's area by a scale and a shift.
class Camera
{
public:
    Camera()
    {
        const double yaw = juce::degreesToRadians (-11.0);
        const double pitch = juce::degreesToRadians (40.0);
        cosYaw = std::cos (yaw);
        sinYaw = std::sin (yaw);
        cosPitch = std::cos (pitch);
        sinPitch = std::sin (pitch);

        float left = 1.0e9f, right = -1.0e9f, top = 1.0e9f, bottom = -1.0e9f;
        for (double y : { -3.0, depth + 3.0 })
            for (double x : { -nearHalf - 3.0, nearHalf + 3.0 })
                for (double z : { 0.0, height + 2.0 })
                {
                    const auto p = raw ({ x, y, z });
                    left = juce::jmin (left, p.x);
                    right = juce::jmax (right, p.x);
                    top = juce::jmin (top, p.y);
                    bottom = juce::jmax (bottom, p.y);
                }

        const juce::Rectangle<float> bounds (left, top, right - left, bottom - top);
        scale = juce::jmin (instrumentArea.getWidth() / bounds.getWidth(), instrumentArea.getHeight() / bounds.getHeight());
        offset = instrumentArea.getCentre() - bounds.getCentre() * scale;
    }

    juce::Point<float> operator() (Vec3 p) const { return raw (p) * scale + offset; }

    // Image pixels per centimetre near a point, for line widths.
    float pixelsPerCm (Vec3 p) const { return (*this) (p + Vec3 { 1.0, 0.0, 0.0 }).getDistanceFrom ((*this) (p)); }

private:
    juce::Point<float> raw (Vec3 p) const
    {
        // Turn the instrument about its centre, then tilt the view.
        const Vec3 c { 0.0, depth * 0.5, 0.0 };
        const Vec3 q = p - c;
        const double x = q.x * cosYaw - q.y * sinYaw;
        const double y = q.x * sinYaw + q.y * cosYaw;
        const double z = q.z;

        // The camera looks forward and down: depth along its view, height across it.
        const double camY = y * cosPitch - z * sinPitch;
        const double camUp = y * sinPitch + z * cosPitch;
        const double distance = 210.0 + camY;
        const double f = 210.0;
        return { (float) (f * x / distance), (float) (-f * camUp / distance) };
    }

    double cosYaw, sinYaw, cosPitch, sinPitch;
    float scale = 1.0f;
    juce::Point<float> offset;
};

juce::Path polygon (const Camera& cam, std::initializer_list<Vec3> points)
{
    juce::Path path;
    bool first = true;
    for (const auto& p : points)
    {
        const auto q = cam (p);
        if (first)
            path.startNewSubPath (q);
        else
            path.lineTo (q);
        first = false;
    }
    path.closeSubPath();
    return path;
}

// A circle lying on the top of the instrument (z fixed), as the camera sees it.
juce::Path flatCircle (const Camera& cam, double cx, double cy, double z, double radius)
{
    juce::Path path;
    for (int i = 0; i <= 72; ++i)
    {
        const double a = juce::MathConstants<double>::twoPi * i / 72.0;
        const auto p = cam ({ cx + radius * std::cos (a), cy + radius * std::sin (a), z });
        if (i == 0)
            path.startNewSubPath (p);
        else
            path.lineTo (p);
    }
    path.closeSubPath();
    return path;
}

void drawBackground (juce::Graphics& g, juce::Random& random)
{
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff3a2618), 640.0f, 330.0f,
                                             juce::Colour (0xff0f0a07), 1700.0f, 900.0f, true));
    g.fillAll();

    // A woven cloth under the instrument: faint crossing threads.
    for (int i = 0; i < 900; ++i)
    {
        const float y = random.nextFloat() * imageHeight;
        g.setColour (juce::Colour (0xffc08a50).withAlpha (0.015f + 0.02f * random.nextFloat()));
        g.drawLine (0.0f, y, (float) imageWidth, y + 40.0f * (random.nextFloat() - 0.5f), 1.0f);
    }
}

void drawShadow (juce::Graphics& g, const Camera& cam)
{
    // A soft shadow on the cloth, thrown towards the back right.
    for (int i = 12; i >= 0; --i)
    {
        const double grow = 1.0 + 0.9 * i;
        const auto shadow = polygon (cam, { { -nearHalf - grow + 3.0, -grow + 2.0, 0.0 },
                                            { nearHalf + grow + 3.0, -grow + 2.0, 0.0 },
                                            { farHalf + grow + 3.0, depth + grow + 2.0, 0.0 },
                                            { -farHalf - grow + 3.0, depth + grow + 2.0, 0.0 } });
        g.setColour (juce::Colours::black.withAlpha (0.05f));
        g.fillPath (shadow);
    }
}

void drawSides (juce::Graphics& g, const Camera& cam)
{
    const Vec3 nl { -nearHalf, 0.0, 0.0 }, nr { nearHalf, 0.0, 0.0 }, fr { farHalf, depth, 0.0 };
    const Vec3 up { 0.0, 0.0, height };

    // The right side faces the camera a little, the front faces it most.
    const auto right = polygon (cam, { nr, fr, fr + up, nr + up });
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff4a2c17), cam (nr + up), juce::Colour (0xff24150b), cam (fr), false));
    g.fillPath (right);

    const auto front = polygon (cam, { nl, nr, nr + up, nl + up });
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff6b4224), cam (nl + up), juce::Colour (0xff2e1b0e), cam (nr), false));
    g.fillPath (front);

    // Carving along the front: a row of lozenges between two fillets.
    for (const double z : { 1.6, height - 1.6 })
    {
        g.setColour (juce::Colour (0xffc9995a).withAlpha (0.55f));
        g.drawLine (juce::Line<float> (cam ({ -nearHalf + 1.0, 0.0, z }), cam ({ nearHalf - 1.0, 0.0, z })), 1.6f);
    }

    for (int i = 0; i < 38; ++i)
    {
        const double x = -nearHalf + 2.5 + i * (2.0 * nearHalf - 5.0) / 37.0;
        const double zc = height * 0.5, w = 0.9, h = 2.0;
        const auto lozenge = polygon (cam, { { x - w, 0.0, zc }, { x, 0.0, zc + h }, { x + w, 0.0, zc }, { x, 0.0, zc - h } });
        g.setColour (juce::Colour (0xffd8a660).withAlpha (0.5f));
        g.fillPath (lozenge);
        g.setColour (juce::Colour (0xff1a0f08).withAlpha (0.6f));
        g.strokePath (lozenge, juce::PathStrokeType (0.8f));
    }

    g.setColour (juce::Colour (0xff120a05));
    g.strokePath (front, juce::PathStrokeType (1.2f));
    g.strokePath (right, juce::PathStrokeType (1.2f));
}

void drawTop (juce::Graphics& g, const Camera& cam, juce::Random& random)
{
    const double z = height;
    const auto top = polygon (cam, { { -nearHalf, 0.0, z }, { nearHalf, 0.0, z }, { farHalf, depth, z }, { -farHalf, depth, z } });

    // Walnut, lit from the back left.
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xffa06a3a), cam ({ -farHalf, depth, z }),
                                             juce::Colour (0xff5a361b), cam ({ nearHalf, 0.0, z }), false));
    g.fillPath (top);

    // Grain: long wavering lines across the board.
    {
        juce::Graphics::ScopedSaveState save (g);
        g.reduceClipRegion (top);

        for (int i = 0; i < 260; ++i)
        {
            const double y = depth * random.nextDouble();
            const double wave = 0.3 + 0.5 * random.nextDouble();
            const double phase = 6.28 * random.nextDouble();
            juce::Path grain;
            for (int s = 0; s <= 40; ++s)
            {
                const double x = -nearHalf + 2.0 * nearHalf * s / 40.0;
                const auto p = cam ({ x, y + wave * std::sin (phase + x * 0.15), z });
                if (s == 0)
                    grain.startNewSubPath (p);
                else
                    grain.lineTo (p);
            }
            const bool dark = random.nextBool();
            g.setColour ((dark ? juce::Colour (0xff2c1a0c) : juce::Colour (0xffd09a62)).withAlpha (0.05f + 0.08f * random.nextFloat()));
            g.strokePath (grain, juce::PathStrokeType (0.6f + random.nextFloat()));
        }
    }

    // The carved rim: a darker band inside the edge with a gold bead line.
    const double inset = 3.2;
    const auto inner = polygon (cam, { { leftEdge (inset) + inset, inset, z }, { rightEdge (inset) - inset, inset, z }, { rightEdge (depth - inset) - inset, depth - inset, z }, { leftEdge (depth - inset) + inset, depth - inset, z } });
    juce::Path rim (top);
    rim.addPath (inner);
    rim.setUsingNonZeroWinding (false);
    g.setColour (juce::Colour (0xff3a2212).withAlpha (0.85f));
    g.fillPath (rim);

    // Beads all round the rim.
    const auto beadAlong = [&] (Vec3 a, Vec3 b, int count) {
        for (int i = 0; i <= count; ++i)
        {
            const auto p = a + (b - a) * ((double) i / count);
            g.setColour (juce::Colour (0xffd8a660).withAlpha (0.75f));
            g.fillPath (flatCircle (cam, p.x, p.y, z, 0.42));
        }
    };
    const double m = inset * 0.5;
    beadAlong ({ leftEdge (m) + m, m, z }, { rightEdge (m) - m, m, z }, 60);
    beadAlong ({ leftEdge (depth - m) + m, depth - m, z }, { rightEdge (depth - m) - m, depth - m, z }, 36);
    beadAlong ({ leftEdge (m) + m, m, z }, { leftEdge (depth - m) + m, depth - m, z }, 26);
    beadAlong ({ rightEdge (m) - m, m, z }, { rightEdge (depth - m) - m, depth - m, z }, 26);

    g.setColour (juce::Colour (0xffe0b070).withAlpha (0.6f));
    g.strokePath (inner, juce::PathStrokeType (1.3f));
    g.setColour (juce::Colour (0xff140b05));
    g.strokePath (top, juce::PathStrokeType (1.6f));
}

void drawRosette (juce::Graphics& g, const Camera& cam, double cx, double cy, double radius)
{
    const double z = height;

    g.setColour (juce::Colour (0xff3d2413));
    g.fillPath (flatCircle (cam, cx, cy, z, radius * 1.25));
    g.setColour (juce::Colour (0xffd8a660).withAlpha (0.8f));
    g.strokePath (flatCircle (cam, cx, cy, z, radius * 1.25), juce::PathStrokeType (1.4f));

    // The hole, with a carved lattice of petals over the dark inside.
    g.setColour (juce::Colour (0xff0c0704));
    g.fillPath (flatCircle (cam, cx, cy, z, radius));

    for (int i = 0; i < 12; ++i)
    {
        const double a = juce::MathConstants<double>::twoPi * i / 12.0;
        juce::Path petal;
        for (int s = 0; s <= 24; ++s)
        {
            // A leaf from the centre to the edge, widest in the middle.
            const double t = s / 24.0;
            const double r = radius * 0.92 * (s <= 12 ? t * 2.0 : 2.0 - t * 2.0);
            const double side = (s <= 12 ? 1.0 : -1.0) * 0.28 * std::sin (juce::MathConstants<double>::pi * r / (radius * 0.92));
            const double ang = a + side;
            const auto p = cam ({ cx + r * std::cos (ang), cy + r * std::sin (ang), z });
            if (s == 0)
                petal.startNewSubPath (p);
            else
                petal.lineTo (p);
        }
        petal.closeSubPath();
        g.setColour (juce::Colour (0xffb98a52));
        g.fillPath (petal);
        g.setColour (juce::Colour (0xff2a170a));
        g.strokePath (petal, juce::PathStrokeType (0.7f));
    }

    g.setColour (juce::Colour (0xffd8a660));
    g.fillPath (flatCircle (cam, cx, cy, z, radius * 0.16));
    g.setColour (juce::Colour (0xffb98a52));
    g.strokePath (flatCircle (cam, cx, cy, z, radius * 0.98), juce::PathStrokeType (1.8f));
}

// A bridge: a little turned block of light wood with a dark cap, seen as the
// outline of its corners.
void drawBridge (juce::Graphics& g, const Camera& cam, double x, double y)
{
    const double z = height, w = 0.55, d = 0.4, h = 1.6;
    const Vec3 corners[] = { { x - w, y - d, z }, { x + w, y - d, z }, { x + w, y + d, z }, { x - w, y + d, z } };
    const Vec3 up { 0.0, 0.0, h };

    g.setColour (juce::Colours::black.withAlpha (0.35f));
    g.fillPath (flatCircle (cam, x + 0.5, y + 0.6, z, 0.9));

    const auto front = polygon (cam, { corners[0], corners[1], corners[1] + up, corners[0] + up });
    const auto side = polygon (cam, { corners[1], corners[2], corners[2] + up, corners[1] + up });
    const auto cap = polygon (cam, { corners[0] + up, corners[1] + up, corners[2] + up, corners[3] + up });

    g.setColour (juce::Colour (0xffd6b07a));
    g.fillPath (front);
    g.setColour (juce::Colour (0xff9c7446));
    g.fillPath (side);
    g.setColour (juce::Colour (0xff2b1a0e));
    g.fillPath (cap);
    g.setColour (juce::Colour (0xff3a2414).withAlpha (0.8f));
    g.strokePath (front, juce::PathStrokeType (0.6f));
}

constexpr int courseCount = 22;

double courseY (int k) { return 5.2 + (depth - 10.0) * k / (courseCount - 1); }

void drawPinsBridgesAndStrings (juce::Graphics& g, const Camera& cam)
{
    const double z = height;
    const double stringZ = z + 1.6;

    // Hitch pins on the left rail, tuning pins on the right, three per course.
    for (int k = 0; k < courseCount; ++k)
        for (int s = 0; s < 3; ++s)
        {
            const double y = courseY (k) + (s - 1) * 0.32;
            for (const double x : { leftEdge (y) + 1.7, rightEdge (y) - 1.7 })
            {
                g.setColour (juce::Colour (0xff1a1008));
                g.fillPath (flatCircle (cam, x + 0.12, y + 0.15, z, 0.3));
                g.setColour (juce::Colour (0xffcfc6b8));
                g.fillPath (flatCircle (cam, x, y, z + 0.4, 0.24));
            }
        }

    // Courses alternate between the left row of bridges (a third in) and the
    // right row (three quarters in), as on the instrument; the strings run
    // from pins to pins over their bridge.
    for (int k = courseCount - 1; k >= 0; --k)
    {
        const double y = courseY (k);
        const double left = leftEdge (y) + 1.7, right = rightEdge (y) - 1.7;
        const bool onLeftRow = (k % 2) == 0;
        const double bridgeX = onLeftRow ? left + (right - left) * 0.3 : left + (right - left) * 0.76;

        drawBridge (g, cam, bridgeX, y);

        const float px = cam.pixelsPerCm ({ 0.0, y, z });
        const bool brass = k < 7; // the low courses nearest the player

        for (int s = 0; s < 3; ++s)
        {
            const double sy = y + (s - 1) * 0.32;
            // Shadow on the board, then the string itself.
            g.setColour (juce::Colours::black.withAlpha (0.25f));
            g.drawLine (juce::Line<float> (cam ({ left, sy + 0.5, z }), cam ({ right, sy + 0.5, z })), 0.05f * px);

            g.setColour (brass ? juce::Colour (0xffe2bf7e) : juce::Colour (0xffe6e0d4));
            g.drawLine (juce::Line<float> (cam ({ left, sy, z + 0.4 }), cam ({ bridgeX, sy, stringZ })), 0.045f * px);
            g.drawLine (juce::Line<float> (cam ({ bridgeX, sy, stringZ }), cam ({ right, sy, z + 0.4 })), 0.045f * px);
        }
    }
}

// A mallet: a slender stick of light wood whose playing end curls upwards,
// resting across the strings.
void drawMallet (juce::Graphics& g, const Camera& cam, Vec3 grip, Vec3 head)
{
    const Vec3 along = head - grip;
    const double length = std::sqrt (along.x * along.x + along.y * along.y);
    const Vec3 dir { along.x / length, along.y / length, 0.0 };

    juce::Path stick, shadow;
    for (int s = 0; s <= 40; ++s)
    {
        const double t = s / 40.0;
        // The last tenth curls up into the striking tip.
        const double curl = t > 0.88 ? std::pow ((t - 0.88) / 0.12, 2.0) * 1.6 : 0.0;
        const Vec3 p { grip.x + along.x * t - dir.x * curl * 0.4, grip.y + along.y * t - dir.y * curl * 0.4, grip.z + curl };
        const Vec3 ground { p.x + 0.6, p.y + 0.8, height };
        if (s == 0)
        {
            stick.startNewSubPath (cam (p));
            shadow.startNewSubPath (cam (ground));
        }
        else
        {
            stick.lineTo (cam (p));
            shadow.lineTo (cam (ground));
        }
    }

    const float px = cam.pixelsPerCm (grip);
    g.setColour (juce::Colours::black.withAlpha (0.4f));
    g.strokePath (shadow, juce::PathStrokeType (0.7f * px, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    g.setColour (juce::Colour (0xff6e4522));
    g.strokePath (stick, juce::PathStrokeType (0.75f * px, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    g.setColour (juce::Colour (0xffdcb47c));
    g.strokePath (stick, juce::PathStrokeType (0.5f * px, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    g.setColour (juce::Colour (0xfff4dcae).withAlpha (0.7f));
    g.strokePath (stick, juce::PathStrokeType (0.15f * px, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    // A ring where the fingers hold it.
    const auto ringA = cam (grip + dir * 1.0 + Vec3 { 0.0, 0.0, 0.0 });
    const auto ringB = cam (grip + dir * 1.6);
    g.setColour (juce::Colour (0xffd8a660));
    g.drawLine (juce::Line<float> (ringA, ringB), 0.8f * px);
}

void drawLight (juce::Graphics& g)
{
    // Warm light from above the instrument's back left, and a vignette.
    g.setGradientFill (juce::ColourGradient (juce::Colour (0x30ffd9a0), 560.0f, 220.0f,
                                             juce::Colour (0x00ffd9a0), 1200.0f, 600.0f, true));
    g.fillAll();
    g.setGradientFill (juce::ColourGradient (juce::Colour (0x00000000), 800.0f, 360.0f,
                                             juce::Colour (0x99000000), 0.0f, 0.0f, true));
    g.fillAll();
}

juce::Image drawArtwork()
{
    juce::Image image (juce::Image::RGB, imageWidth, imageHeight, true);
    juce::Graphics g (image);
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);

    juce::Random random (0x5a170021);
    const Camera cam;

    drawBackground (g, random);
    drawShadow (g, cam);
    drawSides (g, cam);
    drawTop (g, cam, random);
    drawRosette (g, cam, -21.0, 24.0, 3.4);
    drawRosette (g, cam, 15.5, 12.0, 3.4);
    drawPinsBridgesAndStrings (g, cam);

    const double onStrings = height + 1.8;
    // The grips rest on the near rim, the heads on the strings.
    drawMallet (g, cam, { -4.0, -1.0, height + 0.5 }, { -15.0, 19.0, onStrings });
    drawMallet (g, cam, { 9.0, -1.0, height + 0.5 }, { 1.0, 21.0, onStrings });

    drawLight (g);
    return image;
}

} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: draw_artwork OUTPUT.jpg\n";
        return 2;
    }

    const auto image = drawArtwork();
    const juce::File target = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    target.deleteFile();

    juce::FileOutputStream out (target);
    juce::JPEGImageFormat jpeg;
    jpeg.setQuality (0.88f);

    if (! out.openedOk() || ! jpeg.writeImageToStream (image, out))
    {
        std::cerr << "could not write " << target.getFullPathName() << "\n";
        return 1;
    }

    out.flush();
    std::cout << "wrote " << target.getFullPathName() << " (" << target.getSize() << " bytes)\n";
    return 0;
}
