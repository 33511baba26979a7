// Media started through the text port fill the output in their own
// proportions: a 1920 x 1080 clip or picture on a 1920 x 1080 output covers
// it exactly, as the console's full-stage media do. The media are a
// checkerboard of 4 x 4 cells of 480 x 270 pixels, so the cell edges read back
// from the screen give the scale on both axes.
#include <cstdlib>
#include <string>
#include <vector>

#include "support/ProgramHarness.h"
#include "support/XScreen.h"

namespace {

using namespace e2e;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kCellW = kWidth / 4;
constexpr int kCellH = kHeight / 4;
// Scaling and the video's compression soften an edge by a pixel or two.
constexpr int kSlack = 4;

const char* kBoard = "geq=lum='255*mod(floor(X/480)+floor(Y/270)\\,2)':cb=128:cr=128";

std::string MakeMedia(const fs::path& file, const std::string& output) {
    int status = -1;
    const std::string text = testsupport::RunShell("ffmpeg -nostdin -loglevel error -y -f lavfi -i "
                                                   "\"color=black:size=1920x1080:rate=25,format=yuv444p," +
                                                       std::string(kBoard) + "\" " + output + " '" + file.string() +
                                                       "' 2>&1",
                                                   &status);
    return status == 0 ? std::string() : text;
}

// Where the brightness crosses the middle along a row or a column.
std::vector<int> Edges(const Screenshot& s, bool alongRow, int at) {
    std::vector<int> edges;
    const int n = alongRow ? s.width : s.height;
    auto bright = [&](int i) { return (alongRow ? s.G(i, at) : s.G(at, i)) >= 128; };
    for (int i = 1; i < n; ++i)
        if (bright(i) != bright(i - 1)) edges.push_back(i);
    return edges;
}

// The screen shows a board of four columns and four rows of cells, wherever
// its edges are.
bool ShowsABoard(const Screenshot& s) {
    if (s.width < kWidth || s.height < kHeight) return false;
    return Edges(s, true, kCellH / 2).size() == 3 && Edges(s, false, kCellW / 2).size() == 3;
}

class TextPortMediaTest : public SolvaneProgramFixture {
protected:
    void SaveArtefact(const Screenshot& shot, const std::string& name) {
        const char* bin = std::getenv("SV_BINARY_DIR");
        const fs::path folder = fs::path(bin ? bin : ".") / "artefacts";
        std::error_code ec;
        fs::create_directories(folder, ec);
        shot.Save((folder / (name + ".ppm")).string());
    }
};

TEST_F(TextPortMediaTest, ClipsAndPicturesFillTheOutputInTheirProportions) {
    const fs::path clip = dir / "board.mp4";
    const fs::path picture = dir / "board.png";
    ASSERT_EQ(MakeMedia(clip, "-t 3 -c:v libx264 -pix_fmt yuv420p"), "");
    ASSERT_EQ(MakeMedia(picture, "-frames:v 1 -pix_fmt rgb24"), "");
    ASSERT_TRUE(StartServer());

    struct Case {
        const char* name;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"switch_play", {"switch " + clip.string(), "play"}},
        {"update", {"update " + clip.string()}},
        {"showimage", {"showimage " + picture.string()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Black first, so that the board below is this case's.
        ASSERT_EQ(TextCommand("ClearMedia"), "fail");
        Screenshot shot;
        ASSERT_TRUE(testsupport::WaitUntil([&] { return GrabScreen(shot) && !ShowsABoard(shot); }, 60s));
        for (const std::string& line : c.lines) ASSERT_EQ(TextCommand(line), "ok") << line;
        const bool shown = testsupport::WaitUntil([&] { return GrabScreen(shot) && ShowsABoard(shot); }, 60s);
        SaveArtefact(shot, std::string("e2e_text_port_") + c.name);
        ASSERT_TRUE(shown) << "no board on the screen (see artefacts/e2e_text_port_" << c.name << ".ppm)";

        const std::vector<int> columns = Edges(shot, true, kCellH / 2);
        const std::vector<int> rows = Edges(shot, false, kCellW / 2);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(columns[i], (i + 1) * kCellW, kSlack) << "column edge " << i;
            EXPECT_NEAR(rows[i], (i + 1) * kCellH, kSlack) << "row edge " << i;
        }
        // The corner cells are whole: dark at the top left and bottom right,
        // bright at the other two.
        EXPECT_LT(shot.G(4, 4), 64);
        EXPECT_LT(shot.G(kWidth - 5, kHeight - 5), 64);
        EXPECT_GT(shot.G(kWidth - 5, 4), 192);
        EXPECT_GT(shot.G(4, kHeight - 5), 192);
    }
    EXPECT_EQ(server.Stop(), 0);
}

}  // namespace
