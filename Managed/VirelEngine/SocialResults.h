#pragma once
// The social result objects and GcLeaderboard as the platform's code makes and fills them
// (SocialResults.cpp); SocialPlatforms.h has their layouts.

#include "Managed/VirelEngine/SocialPlatforms.h"

namespace VirelEngine
{
namespace social
{
// Every profile this system makes carries the state Offline.
inline constexpr int32_t kUserProfileStateOffline = 3;

UserProfile* NewUserProfile(OzmirtString* name, OzmirtString* id, bool isFriend, int32_t state, OzmirtObject* image);
LocalUser* NewLocalUser();
Achievement* NewAchievement(OzmirtString* id, double percent, bool completed, bool hidden, int64_t date);
Achievement* NewDefaultAchievement();
Score* NewScore(OzmirtString* leaderboard, int64_t value, OzmirtString* userID, int64_t date, OzmirtString* formatted,
                int32_t rank);
Leaderboard* NewLeaderboard();
// A new Texture2D of the size through its two-argument constructor; null without that class.
OzmirtObject* NewPlaceholderTexture(int32_t width, int32_t height);

UserProfile* ToUserProfile(GcUserProfileData* self);
void AddToArray(GcUserProfileData* self, OzmirtArray** array, int32_t index);
AchievementDescription* ToAchievementDescription(GcAchievementDescriptionData* self);
Achievement* ToAchievement(GcAchievementData* self);
Score* ToScore(GcScoreData* self);
int64_t ScoreValueOf(const GcScoreData& record);

GcLeaderboard* NewGcLeaderboard(Leaderboard* board);
bool GcLeaderboardContains(GcLeaderboard* self, Leaderboard* board);
void GcLeaderboardInternalLoadScores(GcLeaderboard* self, OzmirtString* id, int32_t from, int32_t count,
                                     OzmirtArray* filter, int32_t userScope, int32_t timeScope, OzmirtObject* callback);
bool GcLeaderboardLoading(GcLeaderboard* self);
void GcLeaderboardDispose(GcLeaderboard* self);

OzmirtString* UserProfileToString(UserProfile* self);
OzmirtString* AchievementToString(Achievement* self);
OzmirtString* AchievementDescriptionToString(AchievementDescription* self);
OzmirtString* ScoreToString(Score* self);
OzmirtString* LeaderboardToString(Leaderboard* self);

void DeclareSocialResultClasses(OzmirtImage* image);
} // namespace social
} // namespace VirelEngine
