// Does nothing and exits 0, linked statically so that it runs alone in an
// otherwise empty root: the container tests start it there to learn whether
// Podman can start a container at all, which no image can spoil.

int main(void)
{
    return 0;
}
