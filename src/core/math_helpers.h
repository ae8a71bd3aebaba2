#pragma once
// Small arithmetic shared by all modules.
#include <array>

constexpr double DegPerRad = 57.29578;
constexpr double TwoPi = 6.283185307179586;

int MaxInt(int a, int b);
int MinInt(int a, int b);
double MaxReal(double a, double b);
double MaxReal2(double a, double b);
double MinReal(double a, double b);
double MaxReal3(double a, double b, double c);
double MinReal3(double a, double b, double c);
double MaxIntAsReal(int a, int b);
double MinIntAsReal(int a, int b);
// Round (halves to even) of the larger / smaller value.
int RoundMax(double a, double b);
int RoundMin(double a, double b);
bool InRangeInt(int v, int lo, int hi);
bool InRangeReal(double v, double lo, double hi);
bool InRangeBool(bool v, bool lo, bool hi);
int SignReal(double x);
double IntToReal(int i);
bool IsEven(long long i);
bool IsOdd(long long i);
void SwapReals(double& a, double& b);
// Swap so that the first is not larger.
void OrderReals(double& a, double& b);
void OrderInts(int& a, int& b);
double VectorLength3(double x, double y, double z);
double VectorLength3(const std::array<double, 3>& v);
// x^n by |n| multiplications or divisions; 1 for n = 0, 0 for x = 0,
// 1.0E300 when |n| > 300.
double IntPower(int n, double x);
// |x|^y; 0 for x = 0.
double PowerReal(double x, double y);
// Arc sine in 0..2pi: for x < 0 the third-quadrant angle whose sine is x.
// x outside [-1, 1] becomes its sign.
double ArcSinSafe(double x);
// Arc cosine in 0..pi; |x| < 0.0001 gives pi/2.
double ArcCosSafe(double x);
