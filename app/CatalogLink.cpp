/*
 * Connects the main loop to the catalog worker, the details screen's play and resume actions, the
 * downloads and the image cache.
 */
#include "app/CatalogLink.h"

#include <utility>
#include <vector>

#include "app/SessionLink.h"
#include "catalog/CatalogWorker.h"
#include "screens/CatalogView.h"
#include "screens/Details.h"
#include "ui/ImageCache.h"

void StartCatalogServices() {
    DetailLinks().play = PlayGame;
    DetailLinks().resume = ContinueGame;
    catalog::Start();
    LoadRatings();
}

void TakeOverCatalog() {
    // Poll false means nothing changed since the last frame, so the view is left alone.
    if (!catalog::Poll()) return;
    std::vector<Game> games;
    bool newList = false;
    const catalog::Status status = catalog::Snapshot(games, newList);
    // Only a new list replaces the games; otherwise just the status is updated.
    if (newList) {
        SetCatalog(std::move(games), status);
    } else {
        CatalogView().status = status;
    }
}

void SweepDownloads() {
    SweepFinishedDownloads();
}

void PumpCoverImages() {
    PumpImages();
}
