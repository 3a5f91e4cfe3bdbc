/* The yardstick that bench/throughput.py measures heap-explorer against: the same
 * session written plainly with C stdio (scanf, printf, and an fflush after every
 * line and every prompt), so that the same texts and the same writes cost what
 * they cost in C. It is for valid input only: at the first entry that is not a
 * position it stops, with none of the program's messages. */

#include <stdio.h>

int main(void)
{
    const long long maxHeap[25] = {93, 92, 79, 86, 87, 75, 41, 73, 67, 58, 70, 75, 3,
                                   6,  5,  4,  6,  49, 62, 55, 5,  31, 62, 28, 61};
    int parentPosition;
    int childPosition;

    printf("Here's your max heap: \n");
    fflush(stdout);
    printf("oops\n");
    fflush(stdout);
    for (;;) {
        printf("\nEnter any PARENT's array position from 0 through 24 to find its children: ");
        fflush(stdout);
        if (scanf("%d", &parentPosition) != 1 || parentPosition < 0 || parentPosition > 24) {
            break;
        }
        printf("The LEFT child of %lld is oops\n", maxHeap[parentPosition]);
        fflush(stdout);
        printf("The RIGHT child of %lld is oops\n", maxHeap[parentPosition]);
        fflush(stdout);
        printf("\nEnter any CHILD's array position from 0 through 24 to find its parent: ");
        fflush(stdout);
        if (scanf("%d", &childPosition) != 1 || childPosition < 0 || childPosition > 24) {
            break;
        }
        printf("The parent of of %lld is oops\n", maxHeap[childPosition]);
        fflush(stdout);
    }
    printf("\n");
    fflush(stdout);
    return 0;
}
