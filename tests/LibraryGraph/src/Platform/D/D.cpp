// Defines d(), which returns 4 and includes no header.
int d()
{
    return 4;
}
