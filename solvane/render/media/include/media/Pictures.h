// Still pictures: a picture file or an in-memory bitmap (BMP), the matting
// overlay with its key colour (CMattingImage) and a small solid-colour frame
// (ColorBMP). Frames are bottom-up rows of blue-green-red bytes padded to 4
// bytes, or blue-green-red-alpha for pictures with alpha.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "media/MediaBase.h"
#include "media/PictureStore.h"
#include "platform/picture.h"

// Pictures are decoded by the shared platform decoder.
using platform::DecodePictureData;
using platform::DecodePictureFile;
using platform::PictureBits;

class BMP : public MediaBaseClass {
public:
    BMP();
    ~BMP() override;

    bool LoadResource(const std::string& path, int32_t index, int32_t reserved, int32_t stereo) override;
    // A picture placed on the timeline keeps its decoded picture when it
    // closes (unless its decode failed), for its next open; the media
    // manager lets it go when the memory budget needs the room.
    bool Close() override;
    void LoadWithoutWaiting() override { m_bNoWait = true; }
    void LoadAtOnce() override { m_bAtOnce = true; }
    bool HoldsKeptPicture() override;
    bool DropKeptPicture() override;
    // From the header read by LoadClosed (0 without one): decode and texture.
    double ReadyAheadSeconds() override;
    // As opened ahead; before its header was read, what any still is given.
    double ReadySeconds() override;
    bool GivesNoPicture() override { return m_bDecodeFailed.load() || m_bTextureFailed.load(); }
    bool RefusedForRoom() override { return m_bNoRoom.load() || m_bTextureNoRoom.load(); }
    // Open: the frame's size; closed: the size its header tells.
    void LargestFrame(int32_t& width, int32_t& height) override;
    // Reads the picture's header only (nothing decoded or held): the media
    // is named and closed, for LoadResource when it is to show.
    bool LoadClosed(const std::string& path, int32_t index, int32_t reserved, int32_t stereo,
                    std::string* why) override;
    // Takes a copy of a decoded bitmap; name "BKimage".
    bool LoadFromHBitmap(const PictureBits& bitmap);
    // Decodes a picture in memory and takes it as LoadFromHBitmap does.
    bool LoadFromPictureData(const uint8_t* data, size_t size) override;
    // A blank 120 x 120 BGR frame.
    void ResetTestBuffer();
    // Bands of the given colours (bytes red, green, blue, spare in the low to
    // high bytes) across the test frame: horizontal bands, or vertical ones.
    // False (nothing changed) without colours.
    bool FillColorBars(const std::vector<uint32_t>& colors, bool vertical) override;

protected:
    // Copies a decoded picture into the frame, split by the stereo format.
    void StorePicture(const PictureBits& picture, int32_t stereo);
    // Shows a picture shared with other media: its rows are drawn where they
    // are (split into halves of its own for stereo).
    void ShowShared(const std::shared_ptr<const PictureBits>& picture, int32_t stereo);

private:
    // What a decode ending after the load reaches: this media until it is
    // closed or destroyed.
    struct Pending {
        std::mutex lock;
        BMP* media = nullptr;
    };
    void DropPending();

    // The picture shown from now on (null: none), counted as its user.
    void ShowPicture(std::shared_ptr<SharedPicture> picture);

    std::shared_ptr<SharedPicture> m_picture;  // the file's picture, decoded or decoding
    std::shared_ptr<Pending> m_pending;
    bool m_bNoWait = false;  // loads answer before the decode ends
    bool m_bAtOnce = false;  // the next load is wanted on the wall now
    std::atomic<bool> m_bDecodeFailed{false};  // the picture of this open did not decode
    std::atomic<bool> m_bNoRoom{false};        // this open was refused for the media memory budget
    // What the header read by LoadClosed told (the picture's size before it
    // is decoded).
    PictureFacts m_facts;
    // The decoded picture kept while closed (the media life's thread closes
    // and opens; the media manager may let it go from another).
    std::mutex m_keptLock;
    std::shared_ptr<SharedPicture> m_kept;
};

class CMattingImage : public MediaBaseClass {
public:
    static constexpr uint32_t kDefaultKey = 0xFF0000;  // pure blue, red in the low byte

    CMattingImage();
    ~CMattingImage() override;

    bool LoadResource(const std::string& path, int32_t index, int32_t reserved, int32_t stereo) override;
    bool Close() override;
    // Takes a copy of a bitmap as it is (32-bit with alpha); name "Matting".
    bool LoadFromHBitmap(const PictureBits& bitmap);
    // Decodes a picture in memory keeping its alpha, as LoadFromHBitmap does.
    bool LoadFromPictureData(const uint8_t* data, size_t size) override;

    uint32_t m_nKeyColor = kDefaultKey;
};

class ColorBMP : public MediaBaseClass {
public:
    ColorBMP();
    ~ColorBMP() override;

    bool LoadResource(const std::string& path, int32_t index, int32_t reserved, int32_t stereo) override;
    bool Close() override;
    // Fills every pixel with the colour's bytes 0, 1, 2; false when the
    // colour is the current one.
    bool SetColor(uint32_t color);

    uint32_t m_nColor = 0;
};
