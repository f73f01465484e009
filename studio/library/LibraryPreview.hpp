#pragma once

#include <QImage>

#include <string>
#include <vector>

namespace velbo {

// A project's library preview as a card shows it: the stage size, rate, duration and title,
// a poster and fifteen frames spread over the project with their times.
struct LibraryPreview {
    int width = 0;
    int height = 0;
    double fps = 0;
    double duration = 0;
    std::string title;
    QImage poster;
    // Exactly fifteen, frame 0 first; times[i] belongs to frames[i], each in [0, duration).
    std::vector<QImage> frames;
    std::vector<double> times;
};

} // namespace velbo
