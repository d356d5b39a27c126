#pragma once
// The layer that shows a player's video. Nothing is decoded here, so it only holds its player
// (one strong reference) for whoever asks. Main thread.

#include "Kits/AVFoundation/AVFoundation.h"
#include "Kits/QuartzCore/CAEAGLLayer.h"

class AVPlayerLayer : public CALayer
{
public:
    AVPlayer* GetPlayer() const { return m_Player.Get(); }
    void SetPlayer(AVPlayer* player) { m_Player = AVRef<AVPlayer>(player); }

private:
    AVRef<AVPlayer> m_Player;
};
