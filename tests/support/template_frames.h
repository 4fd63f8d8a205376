// The frame table both committed templates have: the base frame and the 16
// small frames, each with its place, size, delay and disposal. The template
// tests check the files against it; the giflib peer test and the codec
// benchmark build badge-shaped chains from it.
#pragma once

struct FrameRow {
    int left, top, width, height, delay, disposal;
};

inline const FrameRow frameRows[17] = {
    {0, 0, 111, 58, 250, 0},  {9, 13, 54, 14, 30, 0},  {9, 13, 54, 14, 15, 0},
    {9, 13, 54, 14, 15, 0},   {9, 13, 54, 14, 15, 1},  {9, 13, 54, 14, 20, 1},
    {6, 27, 5, 5, 10, 1},     {3, 24, 11, 13, 10, 0},  {3, 24, 11, 13, 15, 0},
    {3, 24, 11, 13, 10, 0},   {3, 24, 11, 13, 10, 0},  {3, 24, 11, 13, 10, 0},
    {75, 27, 5, 5, 10, 0},    {72, 24, 11, 13, 10, 0}, {72, 24, 11, 13, 15, 0},
    {72, 24, 11, 13, 10, 0},  {72, 24, 11, 13, 10, 0},
};
