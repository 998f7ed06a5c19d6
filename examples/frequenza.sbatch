#!/bin/sh
# frequenza-mpi as a Slurm batch job: one process a node, each counting on
# every processor of its task. The answers come on standard input, one a
# line (the trials, N, K, Z and the closing entry):
#   printf '2147483647\n2147483647\n54562\n2\nx\n' > answers
#   sbatch --input=answers frequenza.sbatch
# The result is in slurm-JOBID.out. --bind-to none: mpirun would otherwise
# bind each process to one core; Slurm already keeps it to its task's.
#SBATCH --nodes=4
#SBATCH --ntasks-per-node=1
#SBATCH --cpus-per-task=32
mpirun --bind-to none frequenza-mpi
